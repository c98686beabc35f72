#pragma once
// The text of an M3U playlist: plain lists of paths as well as the extended
// form the backup writes ("#TVL:" lines before each path line). Only text
// work here, no files and no database, so the reader can be fed any bytes.
//
// The bytes are read as UTF-8 when they are valid UTF-8, otherwise as
// Windows-1252; CR LF, CR and LF each end a line. An entry is its "#TVL:"
// lines followed by its path line; every entry starts from a fresh record,
// so nothing of one entry reaches the next, and "#TVL:" lines after the last
// path line belong to no entry.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tvl {

struct M3UEntry {
    QString FID; // the "#TVL:FID=" value as written (may be anything)
    qint32 Volume = 0;
    qint32 Pitch = 0;
    qint32 FrameStart = 0;
    qint32 FrameStop = 0;
    qint32 MixTime = 0;
    QString MixIn;
    QString MixOut;
    QString eq;
    QString Datei; // the path line, cut before its first "|"
    QString Path;  // its folder part ("" for a bare file name)
    QString DName; // its file-name part
    int line = 0;  // 1-based number of the path line
};

// A "#TVL:" line whose number does not fit 32 bits: the line changes nothing.
struct M3UOverflow {
    int line = 0;
    QString text;
};

class M3UReader {
public:
    void read(const QByteArray &bytes);

    const QList<M3UEntry> &entries() const { return m_entries; }
    const QList<M3UOverflow> &overflows() const { return m_overflows; }

    // The lines of the text, each without its line end.
    static QStringList lines(const QByteArray &bytes);
    // Folder and file name of a path line; "\" and "/" both separate folders.
    // A root folder keeps its separator ("/", "D:\").
    static void splitPath(const QString &pathLine, QString &folder, QString &name);
    // A path that names its place without the playlist's folder: "/...",
    // "\...", or a drive letter and a colon.
    static bool isAbsolute(const QString &path);
    // The local folder a relative folder of a playlist in m3uFolder stands
    // for; none when it would lie outside m3uFolder.
    static std::optional<QString> folderBelow(const QString &m3uFolder, const QString &relativeFolder);
    // True for a non-empty text of the digits 0 to 9 only (a track identifier).
    static bool allDigits(const QString &text);
    // The decimal number at the start of a part (blanks ignored, 0 when there
    // is none), rounded to a whole number with halves to the even one; none
    // when it does not fit 32 bits.
    static std::optional<qint32> numberPart(const QString &part);
    // A part taken as a text: blanks trimmed, "Null" in any case as empty.
    static QString textPart(const QString &part);

private:
    // False when the line was a "#TVL:" line that could not be taken.
    bool takeTagLine(const QString &tag, const QString &value, M3UEntry &entry);

    QList<M3UEntry> m_entries;
    QList<M3UOverflow> m_overflows;
};

} // namespace tvl
