/*
 * Formats a version string as major.minor.revision, preferring the application's own version over
 * the build's TVL_VERSION.
 */
#include "foundation/VersionText.h"

#include <QCoreApplication>
#include <QStringList>

#ifndef TVL_VERSION
#define TVL_VERSION "0.0.0"
#endif

namespace tvl {

QString versionTextOf(const QString &version)
{
    // A missing or non-numeric part reads as 0 and parts past the third are dropped, so "5" gives
    // 5.0.0.
    const QStringList parts = version.trimmed().split(u'.');
    QStringList out;
    for (int i = 0; i < 3; ++i)
        out.append(QString::number(parts.value(i).trimmed().toLongLong()));
    return out.join(u'.');
}

QString GetVersionText()
{
    // A program may set its own version; otherwise the suite's.
    const QString own = QCoreApplication::instance() ? QCoreApplication::applicationVersion() : QString();
    return versionTextOf(own.isEmpty() ? QStringLiteral(TVL_VERSION) : own);
}

} // namespace tvl
