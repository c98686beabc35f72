#include "playlistbackup/M3UReader.h"

#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Strings.h"

#include <QBuffer>
#include <QDir>
#include <QIODevice>
#include <QStringDecoder>
#include <QVersionNumber>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tvl {

namespace {

// Bytes read at a time; the first piece also tells the encoding.
constexpr qint64 kChunk = 64 * 1024;

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

bool hasDriveLetter(const QString &path)
{
    return path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() && path[0].unicode() < 128;
}

// Up to size bytes from the device; fewer only at its end.
QByteArray readChunk(QIODevice &device, qint64 size)
{
    QByteArray chunk(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = device.read(chunk.data() + got, size - got);
        if (n < 0)
            throw std::runtime_error(device.errorString().toStdString());
        if (n == 0)
            break;
        got += n;
    }
    chunk.truncate(got);
    return chunk;
}

bool isBlank(QStringView text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// The lines of a text read from a device a piece at a time.
class LineSource {
public:
    struct Line {
        QString text;           // without its line end, no more than MaxLineLength characters
        bool truncated = false; // the line went on beyond text
        bool restBlank = true;  // what went beyond text was blanks only
    };

    LineSource(QIODevice &device, M3UReader::Encoding encoding) : m_device(device)
    {
        switch (encoding) {
        case M3UReader::Encoding::Utf8:
            m_decoder.emplace(QStringDecoder::Utf8);
            break;
        case M3UReader::Encoding::Utf16LE:
            m_decoder.emplace(QStringDecoder::Utf16LE);
            m_wholeUnits = true;
            break;
        case M3UReader::Encoding::Utf16BE:
            m_decoder.emplace(QStringDecoder::Utf16BE);
            m_wholeUnits = true;
            break;
        case M3UReader::Encoding::Windows1252:
            break;
        }
    }

    // The next line; false at the end of the text. A last line without a
    // line end counts when it holds anything.
    bool next(Line &line)
    {
        line.text.resize(0);
        line.truncated = false;
        line.restBlank = true;
        bool any = false;
        for (;;) {
            if (m_pos == m_text.size() && !refill())
                return any;
            const QChar *d = m_text.constData();
            const qsizetype n = m_text.size();
            if (m_skipLf) {
                // A CR ended the last piece: an LF after it belongs to that line end.
                m_skipLf = false;
                if (d[m_pos] == QLatin1Char('\n')) {
                    ++m_pos;
                    continue;
                }
            }
            qsizetype i = m_pos;
            while (i < n && d[i] != QLatin1Char('\r') && d[i] != QLatin1Char('\n'))
                ++i;
            keep(line, d + m_pos, i - m_pos);
            any = true;
            if (i == n) {
                m_pos = n;
                continue;
            }
            if (d[i] == QLatin1Char('\r')) {
                if (i + 1 == n)
                    m_skipLf = true;
                else if (d[i + 1] == QLatin1Char('\n'))
                    ++i;
            }
            m_pos = i + 1;
            return true;
        }
    }

private:
    static void keep(Line &line, const QChar *from, qsizetype count)
    {
        const qsizetype room = M3UReader::MaxLineLength - line.text.size();
        if (count <= room) {
            line.text.append(from, count);
            return;
        }
        line.text.append(from, room);
        line.truncated = true;
        for (qsizetype k = room; k < count && line.restBlank; ++k)
            line.restBlank = from[k].isSpace();
    }

    // The next piece of text; false at the end of the device.
    bool refill()
    {
        m_text.resize(0);
        m_pos = 0;
        while (m_text.isEmpty()) {
            QByteArray bytes = readChunk(m_device, kChunk);
            if (bytes.isEmpty())
                return false; // a lone last byte of UTF-16 is no character
            if (!m_decoder) {
                m_text = vbrt::fromWindows1252(bytes);
                continue;
            }
            if (m_wholeUnits) {
                bytes.prepend(m_odd);
                m_odd.clear();
                if (bytes.size() % 2) {
                    m_odd = bytes.right(1);
                    bytes.chop(1);
                }
            }
            m_text = m_decoder->decode(bytes);
        }
        return true;
    }

    QIODevice &m_device;
    std::optional<QStringDecoder> m_decoder; // none: Windows-1252, a byte a character
    bool m_wholeUnits = false;               // UTF-16: decoded in whole 16-bit units
    QByteArray m_odd;                        // the byte of a unit split between pieces
    QString m_text;                          // the piece being read
    qsizetype m_pos = 0;
    bool m_skipLf = false;
};

// The characters a text of a file with escapes holds only escaped, with
// the letter that follows the backslash.
constexpr std::pair<char16_t, char16_t> kEscapes[] = {
    {u'\\', u'\\'}, {u'|', u'|'}, {u'\r', u'r'}, {u'\n', u'n'}, {0, u'0'}};

// The three "#TVL:" lines whose values an entry takes.
bool takesValues(QStringView tag)
{
    return tag == u"#TVL:FID=" || tag == u"#TVL:VOL=" || tag == u"#TVL:MIX=";
}

// UTF-16 without a byte-order mark, told from the first piece of a text.
// Every line of a playlist ends in a CR or an LF, and in UTF-16 that is a
// unit of its own (000D, 000A) in any script. Read in the right byte order,
// the piece holds such units, and fewer units whose low byte alone is a CR
// or LF (U+xx0D, U+xx0A, a rare character in any script). Text in an 8-bit
// encoding read as UTF-16 holds the opposite: its line-end bytes pair with
// the characters beside them, and a stray NUL beside one makes a line-end
// unit only by chance, while every other line end makes a look-alike. A
// piece without a line-end unit either way is at most part of one line: it
// is UTF-16 only when it holds no line-end byte at all and its units below
// U+0100 (a NUL on one side) are on one side and not a few. Either way the
// piece must decode as UTF-16 in that order without a broken surrogate pair.
std::optional<M3UReader::Encoding> utf16WithoutMark(const QByteArray &head)
{
    if (!head.contains('\0'))
        return std::nullopt; // no UTF-16 text is without a NUL byte: line ends have one
    struct Order {
        qsizetype lineEnds = 0;   // units 000D and 000A
        qsizetype lookAlikes = 0; // units xx0D and xx0A, xx not 0
        qsizetype latin = 0;      // units 00xx, xx not 0: characters below U+0100
        bool clean = true;        // no surrogate without its pair
        bool highSurrogate = false;
        void take(uchar low, uchar high)
        {
            const bool end = low == '\r' || low == '\n';
            lineEnds += end && high == 0;
            lookAlikes += end && high != 0;
            latin += high == 0 && low != 0;
            const bool isHigh = high >= 0xD8 && high <= 0xDB;
            const bool isLow = high >= 0xDC && high <= 0xDF;
            // (A pair the end of the piece cuts in two is not broken.)
            if (isLow != highSurrogate)
                clean = false;
            highSurrogate = isHigh;
        }
    } le, be;
    qsizetype lineEndBytes = 0;
    const uchar *d = reinterpret_cast<const uchar *>(head.constData());
    for (qsizetype i = 0; i + 1 < head.size(); i += 2) {
        le.take(d[i], d[i + 1]);
        be.take(d[i + 1], d[i]);
        lineEndBytes += (d[i] == '\r' || d[i] == '\n') + (d[i + 1] == '\r' || d[i + 1] == '\n');
    }
    auto fits = [](const Order &o, const Order &other) {
        if (!o.clean)
            return false;
        if (o.lineEnds > 0 || other.lineEnds > 0)
            return o.lineEnds > o.lookAlikes && o.lineEnds > other.lineEnds;
        return o.latin >= 2 && 4 * other.latin < o.latin;
    };
    if (fits(le, be) && (le.lineEnds > 0 || lineEndBytes == 0))
        return M3UReader::Encoding::Utf16LE;
    if (fits(be, le) && (be.lineEnds > 0 || lineEndBytes == 0))
        return M3UReader::Encoding::Utf16BE;
    return std::nullopt;
}

} // namespace

M3UReader::Encoding M3UReader::detectEncoding(QIODevice &device)
{
    const QByteArray head = readChunk(device, kChunk);
    // A byte-order mark says what the text is, whatever bytes come later.
    if (head.startsWith("\xEF\xBB\xBF"))
        return Encoding::Utf8;
    if (head.startsWith("\xFF\xFE"))
        return Encoding::Utf16LE;
    if (head.startsWith("\xFE\xFF"))
        return Encoding::Utf16BE;
    if (const std::optional<Encoding> utf16 = utf16WithoutMark(head))
        return *utf16;

    QStringDecoder utf8(QStringDecoder::Utf8);
    std::vector<QChar> decoded; // only looked at for errors
    QByteArray chunk = head;
    QByteArray tail; // the last bytes so far
    while (!chunk.isEmpty()) {
        decoded.resize(size_t(utf8.requiredSpace(chunk.size())));
        utf8.appendToBuffer(decoded.data(), chunk);
        if (utf8.hasError())
            return Encoding::Windows1252;
        tail = (tail + chunk.right(4)).right(4);
        chunk = readChunk(device, kChunk);
    }
    // The decoder keeps the bytes of a sequence the end cuts short for a next
    // piece instead of calling them wrong.
    return vbrt::utf8CutTailLength(tail) > 0 ? Encoding::Windows1252 : Encoding::Utf8;
}

QStringList M3UReader::lines(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const Encoding encoding = detectEncoding(buffer);
    buffer.seek(0);
    LineSource source(buffer, encoding);
    QStringList out;
    LineSource::Line line;
    while (source.next(line))
        out << line.text;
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

QChar M3UReader::escapeLetter(QChar c)
{
    for (const auto &[character, escape] : kEscapes) {
        if (character == c)
            return escape;
    }
    return QChar();
}

QString M3UReader::unescaped(QStringView text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // "\s" is a blank, a letter of kEscapes its character, and a
        // backslash before any other character is that character ("\l").
        const QChar letter = text[++i];
        QChar c = letter == QLatin1Char('s') ? QChar(u' ') : letter;
        for (const auto &[character, escape] : kEscapes) {
            if (escape == letter)
                c = character;
        }
        out += c;
    }
    return out;
}

QStringList M3UReader::valueParts(const QString &value, bool escaped)
{
    if (!escaped)
        return value.split(QLatin1Char('|'));
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\')) {
            ++i; // the escaped character is no separator
        } else if (value[i] == QLatin1Char('|')) {
            parts << value.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << value.mid(start);
    return parts;
}

bool M3UReader::escapesFrom(const QString &versionLine)
{
    // The first version whose values hold escapes, as M3UFile writes it.
    static const QVersionNumber first(1, 1);
    return QVersionNumber::fromString(vbrt::Trim(versionLine.mid(9))) >= first;
}

bool M3UReader::takeTagLine(const QString &tag, const QString &value, M3UEntry &entry, bool escaped)
{
    if (tag == QLatin1String("#TVL:FID=")) {
        entry.FID = escaped ? unescaped(value) : value;
        return true;
    }
    const bool vol = tag == QLatin1String("#TVL:VOL=");
    const bool mix = tag == QLatin1String("#TVL:MIX=");
    if (!vol && !mix)
        return true;
    const QStringList parts = valueParts(value, escaped);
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
        // Null is told by the text as written: an escaped "Nul\l" is a text.
        auto text = [escaped](const QString &part) {
            const QString written = textPart(part);
            return escaped ? unescaped(written) : written;
        };
        entry.MixIn = text(parts[3]);
        entry.MixOut = text(parts[4]);
        entry.eq = text(parts[5]);
    }
    return true;
}

void M3UReader::read(QIODevice &device, const std::function<void(M3UEntry &)> &onEntry,
                     const std::function<void(const M3UReport &)> &onReport)
{
    const qint64 start = device.pos();
    m_encoding = detectEncoding(device);
    if (!device.seek(start))
        throw std::runtime_error(device.errorString().toStdString());
    LineSource source(device, m_encoding);
    LineSource::Line line;
    M3UEntry entry;
    qint64 number = 0;
    bool escaped = false; // the "#TVL:" values hold escapes (from the version line on)
    auto report = [&](M3UReport::Kind kind) { onReport(M3UReport{kind, number, line.text}); };
    while (source.next(line)) {
        ++number;
        const QString &text = line.text;
        const QStringView tag = QStringView(text).left(9);
        if (tag.startsWith(u"#TVL:")) {
            if (tag == u"#TVL:VER=" && !line.truncated)
                escaped = escapesFrom(text);
            // The exact folder and file name of the next path line.
            if (tag == u"#TVL:PTH=" && escaped && !line.truncated && !text.contains(QChar(0))) {
                const QStringList parts = valueParts(vbrt::Trim(text.mid(9)), true);
                if (parts.size() == 2) {
                    entry.Path = unescaped(parts[0]);
                    entry.DName = unescaped(parts[1]);
                    entry.exact = true;
                }
                continue;
            }
            // A value that cannot be taken whole is not taken at all.
            if (!takesValues(tag))
                continue;
            if (line.truncated)
                report(M3UReport::TooLong);
            else if (text.contains(QChar(0)))
                report(M3UReport::Nul);
            else if (!takeTagLine(tag.toString(), vbrt::Trim(text.mid(9)), entry, escaped))
                report(M3UReport::Overflow);
            continue;
        }
        if (text.startsWith(QLatin1Char('#')) || (isBlank(text) && line.restBlank))
            continue;
        if (line.truncated) {
            report(M3UReport::TooLong);
            continue;
        }
        // A NUL would cut the path short wherever it is handed to the system.
        if (text.contains(QChar(0))) {
            report(M3UReport::Nul);
            continue;
        }
        if (entry.exact) {
            const bool root = !entry.Path.isEmpty() && isSeparator(entry.Path.back());
            entry.Datei = entry.Path.isEmpty() || root ? entry.Path + entry.DName
                                                       : entry.Path + QLatin1Char('/') + entry.DName;
        } else {
            const qsizetype bar = text.indexOf(QLatin1Char('|'));
            entry.Datei = bar < 0 ? text : text.left(bar);
            splitPath(entry.Datei, entry.Path, entry.DName);
        }
        entry.line = number;
        onEntry(entry);
        entry = M3UEntry();
    }
}

void M3UReader::read(const QByteArray &bytes)
{
    m_entries.clear();
    m_reports.clear();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    read(
        buffer, [this](M3UEntry &entry) { m_entries << entry; },
        [this](const M3UReport &report) { m_reports << report; });
}

} // namespace tvl
