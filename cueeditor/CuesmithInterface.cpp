/*
 * Reads, writes and deletes the twelve-line hand-over file. choosePath fills sCuesmithFile from
 * the data folder when it is blank and keeps it from then on. Loading reads the file under a size
 * limit, decodes it and splits it into lines, then parses them into a fresh record that replaces
 * this one only when all twelve lines are there. Saving writes the same fields in the same order
 * in Windows-1252, each line ending in CR LF.
 */
#include "cueeditor/CuesmithInterface.h"

#include "platform/safewrite/SafeFile.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Codec.h"

#include <QFile>
#include <QStringList>

#include <limits>

namespace tvl {

namespace {
constexpr int kLines = 12;
// Twelve lines of names, paths and numbers: far below this.
constexpr qint64 kMaxHandOverBytes = 256 * 1024;
const QString kFileName = QStringLiteral("global.cuesmith");
} // namespace

QString CuesmithInterface::choosePath(const QString &dataFolder)
{
    // A path of only blanks counts as empty. Once set, the path stays, so a later call with
    // another data folder still uses the first path.
    if (sCuesmithFile.trimmed().isEmpty())
        sCuesmithFile = dataFolder + u'/' + kFileName;
    return sCuesmithFile;
}

QString CuesmithInterface::bareValue(const QString &line)
{
    // Leading spaces are skipped. A quoted value runs to the next quote or to the line end; an
    // unquoted one runs to the first comma. Example: ` "A,B",x` gives A,B, and ` 12,7` gives 12.
    int i = 0;
    while (i < line.size() && line.at(i) == u' ')
        ++i;
    if (i < line.size() && line.at(i) == u'"') {
        const int end = line.indexOf(u'"', i + 1);
        return end < 0 ? line.mid(i + 1) : line.mid(i + 1, end - i - 1);
    }
    const int comma = line.indexOf(u',', i);
    return comma < 0 ? line.mid(i) : line.mid(i, comma - i);
}

qint32 CuesmithInterface::numberValue(const QString &line)
{
    // Reads an optional sign and the leading digits, and ignores the rest. Example: " -42abc"
    // gives -42; "abc" and "-" give 0; "2147483648" gives 0, while "-2147483648" is accepted.
    const QString t = line.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == u'-' || t.at(i) == u'+')) {
        negative = t.at(i) == u'-';
        ++i;
    }
    qint64 value = 0;
    bool digits = false;
    for (; i < t.size() && t.at(i).isDigit(); ++i) {
        digits = true;
        value = value * 10 + t.at(i).digitValue();
        // -2147483648 is the one number whose digits alone do not fit.
        if (value > qint64(std::numeric_limits<qint32>::max()) + (negative ? 1 : 0))
            return 0; // not a 32-bit number
    }
    if (!digits)
        return 0;
    return qint32(negative ? -value : value);
}

bool CuesmithInterface::CuesmithLoad(const QString &dataFolder, QString *why)
{
    const QString path = choosePath(dataFolder);
    // Opened as every file from outside: a pipe or a device standing at its
    // name never holds the editor, and a file of more than a hand-over can
    // hold is not read.
    shell::OutsideRules rules;
    rules.maxBytes = kMaxHandOverBytes;
    const shell::OutsideContent file = shell::readOutsideFile(path, rules);
    if (!file.ok()) {
        if (why)
            *why = QStringLiteral("The hand-over file %1 cannot be read: %2").arg(path, file.reason);
        return false;
    }
    const QString text = vbrt::decodeText(file.bytes);
    // Lines end with CR LF; a lone LF is taken as well. The last line may
    // lack its line end.
    QStringList lines = text.split(u'\n');
    if (text.endsWith(u'\n') || text.isEmpty())
        lines.removeLast();
    for (QString &l : lines)
        if (l.endsWith(u'\r'))
            l.chop(1);
    // More than twelve lines are accepted; the extra ones are ignored.
    const int complete = int(lines.size());
    if (complete < kLines) {
        if (why)
            *why =
                QStringLiteral("The hand-over file %1 holds %2 of its %3 lines; the track stays as it was.")
                    .arg(path)
                    .arg(complete)
                    .arg(kLines);
        return false;
    }
    // The fresh record is assigned whole, so any failure before this point leaves every field
    // unchanged. The path is carried over.
    CuesmithInterface fresh;
    fresh.sCuesmithFile = sCuesmithFile;
    fresh.sFID = bareValue(lines.at(0));
    fresh.sDatei = lines.at(1);
    fresh.sFileName = lines.at(2);
    fresh.lGxMessageHandle = numberValue(lines.at(3));
    fresh.lPlID = numberValue(lines.at(4));
    fresh.lSoundCardId = numberValue(lines.at(5));
    fresh.lStartFrame = numberValue(lines.at(6));
    fresh.lStopFrame = numberValue(lines.at(7));
    fresh.sInterpret = lines.at(8);
    fresh.sTitel = lines.at(9);
    fresh.sPath = lines.at(10);
    fresh.lBPM = numberValue(lines.at(11));
    *this = fresh;
    return true;
}

bool CuesmithInterface::CuesmithSave(const QString &dataFolder)
{
    const QString path = choosePath(dataFolder);
    const QStringList lines{sFID,
                            sDatei,
                            sFileName,
                            QString::number(lGxMessageHandle),
                            QString::number(lPlID),
                            QString::number(lSoundCardId),
                            QString::number(lStartFrame),
                            QString::number(lStopFrame),
                            sInterpret,
                            sTitel,
                            sPath,
                            QString::number(lBPM)};
    QByteArray bytes;
    for (const QString &l : lines)
        bytes += vbrt::toWindows1252(l) + "\r\n";
    return safewrite::writeWholeFile(path, bytes);
}

void CuesmithInterface::CuesmithKill()
{
    // Only a path that is already set is removed.
    if (!sCuesmithFile.isEmpty())
        QFile::remove(sCuesmithFile);
}

} // namespace tvl
