/*
 * Small text and file helpers: replacing a set of characters, moving a file to the trash with an
 * optional refusal for network drives, padding track numbers, and guessing artist and title from a
 * file name.
 */
#include "importcommon/GlobalIntake.h"

namespace tvl {

QString ReplaceCharSet(const QString &text, const QString &characters, const QString &replacement)
{
    QString result = text;
    for (const QChar c : characters)
        result.replace(c, replacement);
    return result;
}

} // namespace tvl

#include "platform/shell/Drives.h"
#include "platform/shell/Shell.h"

namespace tvl {

QString MoveToRecycleBin(const QString &path, bool refuseNetwork)
{
    if (refuseNetwork && shell::driveTypeOfPath(path) == shell::DriveNetwork)
        return QStringLiteral("Dateien von Netzlaufwerken können nicht in den Papierkob verschoben werden.");
    QString error;
    // A failure for which the shell layer gives no reason gets a generic access-denied text.
    if (!shell::moveToTrash(path, &error))
        return error.isEmpty() ? QStringLiteral("Zugriff verweigert.") : error;
    return QString();
}

} // namespace tvl

#include "platform/vbrt/Conversion.h"

#include <QStringList>

namespace tvl {

QString FormatTrack(const QString &track)
{
    const QString t = track.trimmed();
    const double value = vbrt::Val(t);
    // Values below 10 get a leading 0 before their shortest decimal form; this includes 0 for an
    // empty or non-numeric track.
    if (value >= 10)
        return t;
    return QStringLiteral("0") + QString::number(value, 'g', 15);
}

void SplitFileName(const QString &fileName, QString &artist, QString &title)
{
    QString t = fileName;
    t.remove(QStringLiteral(".mp3"), Qt::CaseInsensitive);
    t.replace(u'_', u' ');
    t = t.toLower();
    // A word starts after a blank.
    bool start = true;
    for (QChar &c : t) {
        if (start && c.isLetter())
            c = c.toUpper();
        // Only a blank starts a word, so a letter after a hyphen or an apostrophe stays
        // lower-case.
        start = c.isSpace();
    }
    const QStringList parts = t.split(u'-');
    // With several hyphens only the first two parts count: "a - b - c" gives artist A and title B.
    if (parts.size() < 2) {
        artist = t;
        title = t;
        return;
    }
    artist = parts[0].trimmed();
    title = parts[1].trimmed();
}

} // namespace tvl
