// libFuzzer target: any bytes as an M3U playlist file. The reader must not
// crash or hang; every entry must be what a path line can give: no line
// break, NUL or "|" in it, its folder and name joined again give the line,
// and a relative folder lies inside the playlist's folder or is refused. A
// byte-order mark at the start decides the encoding.
//
// And nothing is dropped without a word: the target splits the bytes into
// lines itself (in bytes, or in 16-bit units for UTF-16) and checks that
// every line that is neither a comment nor blank gives an entry or a report,
// that entries come only from such lines, and that a line of plain ASCII
// gives an entry holding that line up to its first "|".
#include "playlistbackup/M3UReader.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const QString kFolder = QStringLiteral("/nonexistent/tvl-fuzz/lists");

bool inside(const QString &path, const QString &folder)
{
    const QString clean = QDir::cleanPath(path);
    return clean == folder || clean.startsWith(folder + QLatin1Char('/'));
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The text as code units: bytes, or 16-bit units in the given byte order (a
// lone last byte is no unit), without the byte-order mark the reader drops.
std::vector<char16_t> unitsOf(const uint8_t *data, size_t size, tvl::M3UReader::Encoding encoding)
{
    std::vector<char16_t> units;
    using E = tvl::M3UReader::Encoding;
    if (encoding == E::Utf16LE || encoding == E::Utf16BE) {
        const bool le = encoding == E::Utf16LE;
        for (size_t i = 0; i + 1 < size; i += 2)
            units.push_back(le ? char16_t(data[i] | data[i + 1] << 8) : char16_t(data[i] << 8 | data[i + 1]));
        if (!units.empty() && units.front() == 0xFEFF)
            units.erase(units.begin());
        return units;
    }
    size_t start = 0;
    if (encoding == E::Utf8 && size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        start = 3;
    for (size_t i = start; i < size; ++i)
        units.push_back(data[i]);
    return units;
}

// A line as the target sees it: where it must give something, and its text
// when it is plain ASCII.
struct Line {
    bool comment = false; // begins with "#"
    bool graphic = false; // holds a printable ASCII character: blank in no encoding
    bool ascii = true;
    QString text;
};

// Lines end at CR LF, CR or LF; a last line without an end counts when it
// holds anything.
std::vector<Line> linesOf(const std::vector<char16_t> &units)
{
    std::vector<Line> lines;
    Line line;
    bool any = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u == u'\r' || u == u'\n') {
            lines.push_back(line);
            line = Line();
            any = false;
            if (u == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n')
                ++i;
            continue;
        }
        if (!any)
            line.comment = u == u'#';
        any = true;
        line.graphic = line.graphic || (u > 0x20 && u < 0x7F);
        line.ascii = line.ascii && u < 0x80;
        line.text += QChar(u);
    }
    if (any)
        lines.push_back(line);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tvl::M3UReader reader;
    reader.read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // A byte-order mark decides the encoding, whatever follows it.
    using E = tvl::M3UReader::Encoding;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        check(reader.encoding() == E::Utf8);
    else if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        check(reader.encoding() == E::Utf16LE);
    else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF)
        check(reader.encoding() == E::Utf16BE);
    const std::vector<Line> lines = linesOf(unitsOf(data, size, reader.encoding()));
    const qint64 count = qint64(lines.size());

    QHash<qint64, const tvl::M3UEntry *> entryAt;
    qint64 lastEntryLine = 0;
    for (const tvl::M3UEntry &e : reader.entries()) {
        for (const QChar bad : {QChar(u'\r'), QChar(u'\n'), QChar(0), QChar(u'|')})
            check(!e.Datei.contains(bad) && !e.Path.contains(bad) && !e.DName.contains(bad));
        for (const QChar c : e.DName)
            check(!isSeparator(c));
        // Folder and name are the line, split at one separator (a root keeps it).
        check(e.Datei.endsWith(e.DName));
        const QString head = e.Datei.left(e.Datei.size() - e.DName.size());
        check(head == e.Path ||
              (head.size() == e.Path.size() + 1 && head.startsWith(e.Path) && isSeparator(head.back())));
        if (!tvl::M3UReader::isAbsolute(e.Datei)) {
            const std::optional<QString> folder = tvl::M3UReader::folderBelow(kFolder, e.Path);
            if (folder)
                check(inside(*folder, kFolder));
        }
        // One entry per path line, in the order of the lines, never from a comment.
        check(e.line > lastEntryLine && e.line <= count);
        lastEntryLine = e.line;
        check(!lines[size_t(e.line - 1)].comment);
        entryAt.insert(e.line, &e);
    }
    QSet<qint64> reported;
    for (const tvl::M3UReport &r : reader.reports()) {
        check(r.line > 0 && r.line <= count);
        check(!entryAt.contains(r.line));
        reported.insert(r.line);
    }
    for (qint64 n = 1; n <= count; ++n) {
        const Line &line = lines[size_t(n - 1)];
        if (line.comment || !line.graphic)
            continue;
        check(entryAt.contains(n) || reported.contains(n));
        if (line.ascii && entryAt.contains(n))
            check(entryAt[n]->Datei == line.text.section(QLatin1Char('|'), 0, 0));
    }
    return 0;
}
