#include "playlistbackup/M3UReader.h"

#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Strings.h"

#include <QDir>

#include <cmath>
#include <limits>

namespace tvl {

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

bool hasDriveLetter(const QString &path)
{
    return path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() && path[0].unicode() < 128;
}

} // namespace

QStringList M3UReader::lines(const QByteArray &bytes)
{
    const QString text = vbrt::decodeText(bytes);
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        out << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        out << text.mid(start);
    return out;
}

void M3UReader::splitPath(const QString &pathLine, QString &folder, QString &name)
{
    qsizetype cut = -1;
    for (qsizetype i = pathLine.size() - 1; i >= 0; --i) {
        if (isSeparator(pathLine[i])) {
            cut = i;
            break;
        }
    }
    if (cut < 0) {
        // "D:song.mp3" names the drive's current folder: the drive is the folder.
        if (hasDriveLetter(pathLine)) {
            folder = pathLine.left(2);
            name = pathLine.mid(2);
            return;
        }
        folder.clear();
        name = pathLine;
        return;
    }
    folder = pathLine.left(cut);
    name = pathLine.mid(cut + 1);
    // A root keeps its separator: "/a.mp3" lies in "/", "D:\a.mp3" in "D:\".
    if (folder.isEmpty() || (folder.size() == 2 && hasDriveLetter(folder)))
        folder = pathLine.left(cut + 1);
}

bool M3UReader::isAbsolute(const QString &path)
{
    return (!path.isEmpty() && isSeparator(path[0])) || hasDriveLetter(path);
}

std::optional<QString> M3UReader::folderBelow(const QString &m3uFolder, const QString &relativeFolder)
{
    const QString base = QDir::cleanPath(m3uFolder);
    QString rel = relativeFolder;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString joined = rel.isEmpty() ? base : QDir::cleanPath(base + QLatin1Char('/') + rel);
    if (joined == base)
        return joined;
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!joined.startsWith(prefix))
        return std::nullopt;
    return joined;
}

bool M3UReader::allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

std::optional<qint32> M3UReader::numberPart(const QString &part)
{
    QString s = part;
    s.remove(QLatin1Char(' '));
    qsizetype i = 0;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        ++i;
    const qsizetype digitsStart = i;
    while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128)
        ++i;
    if (i < s.size() && s[i] == QLatin1Char('.')) {
        ++i;
        while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128)
            ++i;
    }
    const QString number = s.left(i);
    if (i == digitsStart || number == QLatin1String(".") || number.endsWith(QLatin1String("-.")) ||
        number.endsWith(QLatin1String("+.")))
        return 0;
    bool ok = false;
    const double value = vbrt::roundHalfEven(number.toDouble(&ok));
    if (!ok)
        return 0;
    if (!std::isfinite(value) || value < double(std::numeric_limits<qint32>::min()) ||
        value > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(value);
}

QString M3UReader::textPart(const QString &part)
{
    const QString text = vbrt::Trim(part);
    return text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0 ? QString() : text;
}

bool M3UReader::takeTagLine(const QString &tag, const QString &value, M3UEntry &entry)
{
    if (tag == QLatin1String("#TVL:FID=")) {
        entry.FID = value;
        return true;
    }
    const bool vol = tag == QLatin1String("#TVL:VOL=");
    const bool mix = tag == QLatin1String("#TVL:MIX=");
    if (!vol && !mix)
        return true;
    const QStringList parts = value.split(QLatin1Char('|'));
    if (parts.size() < (vol ? 4 : 6))
        return true; // too few parts: the line changes nothing
    std::optional<qint32> numbers[3];
    for (int k = 0; k < (vol ? 2 : 3); ++k) {
        numbers[k] = numberPart(parts[k]);
        if (!numbers[k])
            return false;
    }
    if (vol) {
        entry.Volume = *numbers[0];
        entry.Pitch = *numbers[1];
    } else {
        entry.FrameStart = *numbers[0];
        entry.FrameStop = *numbers[1];
        entry.MixTime = *numbers[2];
        entry.MixIn = textPart(parts[3]);
        entry.MixOut = textPart(parts[4]);
        entry.eq = textPart(parts[5]);
    }
    return true;
}

void M3UReader::read(const QByteArray &bytes)
{
    m_entries.clear();
    m_overflows.clear();
    M3UEntry entry;
    int lineNumber = 0;
    for (const QString &line : lines(bytes)) {
        ++lineNumber;
        const QString tag = line.left(9);
        if (tag.startsWith(QLatin1String("#TVL:"))) {
            if (!takeTagLine(tag, vbrt::Trim(line.mid(9)), entry))
                m_overflows << M3UOverflow{lineNumber, line};
            continue;
        }
        // A NUL would cut the path short wherever it is handed to the system.
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty() || line.contains(QChar(0)))
            continue;
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        entry.Datei = bar < 0 ? line : line.left(bar);
        splitPath(entry.Datei, entry.Path, entry.DName);
        entry.line = lineNumber;
        m_entries << entry;
        entry = M3UEntry();
    }
}

} // namespace tvl
