/*
 * Turns what OutsideFile reports about a path into one German reason: the opener's own reason, an
 * empty file, or no MP3 audio along with the size.
 */
#include "platform/gxmplay/AudioFileProblem.h"

#include "platform/shell/OutsideFile.h"

#include <QLocale>

#include <limits>

namespace tvl::gxmplay {

QString whyNoAudio(const QString &path)
{
    shell::OutsideRules rules;
    rules.maxBytes = std::numeric_limits<qint64>::max(); // opened, never read whole
    const shell::OutsideFile file(path, shell::OutsideFile::Access::Read, rules);
    if (!file.isOpen())
        return QStringLiteral("Datei kann nicht gelesen werden: %1").arg(file.reason());
    if (file.size() == 0)
        return QStringLiteral("Datei ist leer");
    // German digit grouping, so 2048 bytes reads as 2.048.
    return QStringLiteral("Keine MP3-Audiodaten in der Datei (%1 Bytes)")
        .arg(QLocale(QLocale::German).toString(file.size()));
}

} // namespace tvl::gxmplay
