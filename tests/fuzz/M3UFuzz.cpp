// libFuzzer target: any bytes as an M3U playlist file. The reader must not
// crash or hang, and every entry must be what a path line can give: no line
// break, NUL or "|" in it, its folder and name joined again give the line,
// and a relative folder lies inside the playlist's folder or is refused.
#include "playlistbackup/M3UReader.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tvl::M3UReader reader;
    reader.read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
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
        check(e.line > 0);
    }
    return 0;
}
