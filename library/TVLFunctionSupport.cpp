#include "library/TVLFunctionSupport.h"

#include "library/TVLFunction.h"

#include "foundation/Mod_API.h"
#include "foundation/PhoneticKey.h"
#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace tvl::detail {

vbrt::Error objectNotSet()
{
    return vbrt::Error(91, QStringLiteral("Object variable or With block variable not set"));
}

// A date-time as the regional short date and time; a time of midnight
// shows the date alone.
QString dateText(const QDateTime &dt)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() != QTime(0, 0))
        text += QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss"));
    return text;
}

QString textOf(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return dateText(v.toDateTime());
    return v.toString();
}

qint32 longOf(const QVariant &v)
{
    if (v.isNull())
        throw vbrt::Error::invalidUseOfNull();
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? -1 : 0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        throw vbrt::Error::typeMismatch();
    return vbrt::CLng(d);
}

QVariant column(const jet::Recordset &rs, const char *name)
{
    return rs.Fields(QLatin1String(name)).Value();
}

// Readers' rule: Null gives "" or 0; a value that does not convert fails.
void readText(const jet::Recordset &rs, const char *name, QString &out)
{
    const QVariant v = column(rs, name);
    out = v.isNull() ? QString() : textOf(v);
}

void readLong(const jet::Recordset &rs, const char *name, qint32 &out)
{
    const QVariant v = column(rs, name);
    out = v.isNull() ? 0 : longOf(v);
}

qint32 framesOf(qint32 ms)
{
    return vbrt::CLng(ms / TVLFunction::FrameDurationMs);
}

// A key given as text must be a whole number, as it would have to be to
// stand in SQL text; anything else fails like a broken statement.
qint64 keyNumber(const QString &key)
{
    bool ok = false;
    const qint64 n = key.trimmed().toLongLong(&ok);
    if (!ok)
        throw jet::Error(jet::errSyntax, QStringLiteral("Syntax error in query expression '%1'").arg(key));
    return n;
}

QString properCase(const QString &text)
{
    QString out = text.toLower();
    bool start = true;
    for (QChar &c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c == QLatin1Char(' ');
    }
    return out;
}

// Folder and name joined with one separator.
QString pathJoin(const QString &folder, const QString &name)
{
    const auto isSep = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
    if ((!folder.isEmpty() && isSep(folder.back())) || (!name.isEmpty() && isSep(name.front())) ||
        folder.isEmpty())
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Stored folders may come from another machine: backslashes become "/".
QString nativePath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

// Only an absolute path on this machine is tested; a stored folder never
// resolves against the working folder.
bool isFile(const QString &nativeCandidate)
{
    return QDir::isAbsolutePath(nativeCandidate) && QFileInfo(nativeCandidate).isFile();
}

bool isFolder(const QString &nativeCandidate)
{
    return QDir::isAbsolutePath(nativeCandidate) && QFileInfo(nativeCandidate).isDir();
}

// The items of a style text read as whole numbers.
QList<qint32> styleNumbers(const QStringList &items)
{
    QList<qint32> numbers;
    for (const QString &item : items)
        numbers << vbrt::CLng(vbrt::Val(item));
    return numbers;
}

QString joinNumbers(std::initializer_list<qint32> numbers)
{
    QStringList parts;
    for (qint32 n : numbers)
        parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

QString styleText(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        throw vbrt::Error::invalidUseOfNull();
    return v.toString();
}

} // namespace tvl::detail
