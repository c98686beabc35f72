#pragma once
// The text of one extended M3U file: two header lines, then per entry the
// "#TVL:" lines and the path line. Written in Windows-1252 with CR LF line
// ends; a playlist holding a character Windows-1252 cannot carry is written
// whole in UTF-8 (no byte-order mark) rather than with "?" in its paths, and
// so is one whose Windows-1252 bytes would read as UTF-8 (text such as "Ã¤"),
// so that every file reads back as it was written.
//
// A text in a "#TVL:" line that the line could not carry as it stands is
// escaped with a backslash, so the reader gets back every value exactly:
// "\|" for the separator, "\r", "\n" and "\0" for a CR, an LF and a NUL,
// "\s" for a blank at either end (the reader trims blanks), "\\" for the
// backslash, and a backslash before the last letter of a text that would
// read as Null ("Nul\l"). A file holding an escape says so on its version line
// (EscapedVersionLine), so a file of an earlier version, where a backslash
// is a backslash, still reads as it was written; a file that needs no
// escape is written as before, byte for byte. The path line is plain M3U: a
// path its reader would get back otherwise (a "|", which ends the path, a
// line break, a backslash that is no separator, a blank at either end of
// the file name, a line that would read as a comment) is carried exactly by
// a "#TVL:PTH=" line before it (folder "|" file name, escaped as the values
// are), and the path line keeps the path for other players as well as it
// can (line breaks as blanks, "./" before a relative path that begins with
// "#" or a blank).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>

namespace tvl {

struct M3URow;
namespace safewrite {
class SyncBatch;
}

class M3UFile {
public:
    static const QString &HeaderLine();
    static const QString &VersionLine();
    // The version line of a file whose "#TVL:" values hold escapes.
    static const QString &EscapedVersionLine();

    // The values of an entry its lines are made of.
    enum Column {
        FID,
        Titel,
        Interpret,
        Genre,
        Volume,
        Pitch,
        BPM,
        DTimeMsec,
        FrameStart,
        FrameStop,
        MixTime,
        MixIn,
        MixOut,
        Eq,
        DName,
        Path,
        ColumnCount
    };
    using Values = std::array<QVariant, ColumnCount>;
    // Their names in the playlist query's rows, in Column order.
    static const std::array<QString, ColumnCount> &columnNames();
    static Values valuesOf(const M3URow &row);

    void addHeader();
    // The four "#TVL:" lines of an entry. plainValues: Null as nothing and
    // numbers without blanks (the export's form) in the TIT, VOL and MIX lines.
    // Texts are escaped where they need it once the header is written
    // (before it, as earlier versions wrote them).
    void addTvlLines(const M3URow &row, bool plainValues);
    void addTvlLines(const Values &values, bool plainValues);
    // A line as it stands; a CR or LF inside it as a blank.
    void addLine(const QString &line);
    // An entry's path line for the file name in folder (as the station
    // keeps a folder: ending with its separator; empty for a bare name),
    // with its "#TVL:PTH=" line where the reader needs one (see above).
    // False when the path cannot come back: it needs that line and the file
    // has no header (a plain list), or it holds a NUL.
    bool addPath(const QString &folder, const QString &name);
    // True when the reader gets folder and name back from the path line alone.
    static bool pathReadsBack(const QString &folder, const QString &name);

    QByteArray bytes() const;

    // Writes the file through the safe-write layer (beside target, synced
    // and renamed over it), so a failure leaves any earlier file of that
    // name as it was. A read-only target is someone's to keep: it is not
    // replaced. Throws std::runtime_error with the reason.
    void save(const QString &target) const;
    // The same for bytes made elsewhere; safe to call from several threads
    // at once for different targets.
    static void save(const QString &target, const QByteArray &data);
    // The same for a backup: the file `name` of the folder open as folder
    // (written through that handle, never through a link at the name; its
    // path `shown` is for messages), handed to batch under key: synced with
    // the batch's other files (safewrite::SyncBatch); an earlier backup of that
    // name is written over in place under the layer's journal (no one reads
    // a backup while it is written, and no blocks are freed), a new one is
    // made beside and renamed; one with other names (a snapshot's, a
    // person's hard-linked copy) is replaced by a new file, so they keep
    // what they hold. Throws as save does, and then changes nothing.
    static void saveAt(int folder, const QString &name, const QString &shown, const QByteArray &data,
                       safewrite::SyncBatch &batch, quint64 key);
    // True for a file (not a link) whose owner may not write it: the
    // read-only mark of the station's file systems.
    static bool isReadOnly(const QString &path);

    // A value as a file without escapes holds it: text as it stands (but
    // for CR and LF), Null as "Null", numbers with a blank (or "-") before
    // and a blank after.
    static QString valueText(const QVariant &value);
    static void appendValueText(QString &text, const QVariant &value);
    // A value as the export writes it: Null as nothing, numbers as plain digits.
    static QString plainText(const QVariant &value);

    // Test seam: while set, a save whose target makes it return true fails as
    // a full disk would, before anything is renamed.
    static void setSaveFault(std::function<bool(const QString &target)> fault);

    // A text as a file with escapes holds it in a "#TVL:" line, appended
    // to out; false when it needed no escape (then it is appended as it is).
    static bool appendEscaped(QString &out, QStringView text);

private:
    void addValue(const QVariant &value, bool plainValues);
    void addText(QStringView text);

    QString m_text;             // the lines so far, each with its CR LF
    qsizetype m_versionAt = -1; // where the version line's number stands; -1 before the header
    bool m_escaped = false;     // an escape was written
};

} // namespace tvl
