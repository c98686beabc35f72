#pragma once
// The text of an M3U playlist: plain lists of paths as well as the extended
// form the backup writes ("#TVL:" lines before each path line). Only text
// work here, no database, so the reader can be fed any bytes.
//
// Encoding: a byte-order mark decides (UTF-8, UTF-16 in either byte order),
// whatever bytes come later. Without one, UTF-16 as Windows players write it
// is told by its units that hold one NUL byte (every character below U+0100,
// line ends included): in the first piece of the text they are on one side
// (the low byte's side gives the byte order) and hardly any on the other,
// whatever the script of the names. Otherwise UTF-8 when the whole text is
// valid UTF-8, else Windows-1252.
// CR LF, CR and LF each end a line. The text is read a piece at a time, so
// memory does not grow with its size: only the line being read is held, and
// no more than MaxLineLength characters of it.
//
// An entry is its "#TVL:" lines followed by its path line; every entry
// starts from a fresh record, so nothing of one entry reaches the next, and
// "#TVL:" lines after the last path line belong to no entry. From a version
// line "#TVL:VER=1.1" (or later) on, the values hold escapes (M3UFile): the
// parts are split at the separators that are not escaped, a text reads as
// Null only as written ("Null", not "Nul\l"), and the escapes are undone;
// a "#TVL:PTH=" line gives the next path line's folder and file name exactly.
// Every line that is neither a comment ("#") nor blank gives an entry or a
// report; so does a "#TVL:" line whose values cannot be taken.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;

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
    QString Datei;      // the path line, cut before its first "|"
    QString Path;       // its folder part ("" for a bare file name)
    QString DName;      // its file-name part
    bool exact = false; // folder and file name as a "#TVL:PTH=" line gave them, to be taken as they stand
    qint64 line = 0;    // 1-based number of the path line
};

// A line that gives no entry and changes nothing, and why.
struct M3UReport {
    enum Kind {
        Overflow, // a "#TVL:" number that does not fit 32 bits
        Nul,      // a NUL character: no path or value can hold one
        TooLong,  // longer than MaxLineLength
    };
    Kind kind = Overflow;
    qint64 line = 0;
    QString text; // the line, no more than MaxLineLength characters of it
};

class M3UReader {
public:
    enum class Encoding { Utf8, Windows1252, Utf16LE, Utf16BE };
    static constexpr qsizetype MaxLineLength = 1 << 20;

    // Reads the playlist from device, open for reading at its start; the
    // device is read twice (first for its encoding), so it must be able to go
    // back to where it started. Each entry and each report is handed over as
    // soon as its line is read, in the order of the lines. Throws
    // std::runtime_error when the device cannot be read.
    void read(QIODevice &device, const std::function<void(M3UEntry &)> &onEntry,
              const std::function<void(const M3UReport &)> &onReport);
    // The same for bytes in memory, keeping what they give.
    void read(const QByteArray &bytes);

    const QList<M3UEntry> &entries() const { return m_entries; }
    const QList<M3UReport> &reports() const { return m_reports; }
    // The encoding of the last text read.
    Encoding encoding() const { return m_encoding; }

    // The encoding of the text from the device's position to its end (read
    // through; the position is left where the reading stopped).
    static Encoding detectEncoding(QIODevice &device);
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
    // The parts of a "#TVL:" value: split at every "|", or, in a file whose
    // values hold escapes, at every "|" not escaped (the escapes stay).
    static QStringList valueParts(const QString &value, bool escaped);
    // The letter after the backslash that stands for c in a text of such a
    // file ("|" for "|", "n" for a line feed); null for a character that
    // stands as it is (a blank at either end is "s", M3UFile).
    static QChar escapeLetter(QChar c);
    // A text of such a file with its escapes (M3UFile) undone.
    static QString unescaped(QStringView text);
    // True when a "#TVL:VER=" line names a version whose values hold escapes.
    static bool escapesFrom(const QString &versionLine);

private:
    // False when the line was a "#TVL:" line that could not be taken.
    bool takeTagLine(const QString &tag, const QString &value, M3UEntry &entry, bool escaped);

    QList<M3UEntry> m_entries;
    QList<M3UReport> m_reports;
    Encoding m_encoding = Encoding::Utf8;
};

} // namespace tvl
