#pragma once
// The tag record the suite keeps at the very end of an audio file: a 46-byte
// product block followed by a standard 128-byte ID3v1 tag (174 bytes).
#include <QByteArray>
#include <QString>

namespace tvl {

namespace safewrite {
class SyncBatch;
}

// Texts are fixed-width Windows-1252 fields; a field never filled holds zero
// bytes. Numbers are little-endian in the file.
struct TagRecord {
    static constexpr int kSize = 174;

    char ProductMarker[3] = {};
    char Note[1] = {};
    char FID[12] = {};
    char BPM[3] = {};
    qint32 DTimeMsec = 0;
    qint32 DBit = 0;
    qint32 DKhz = 0;
    quint8 ReservedByte = 0;
    qint16 BlockVersion = 0;
    qint16 Normalize = 0;
    qint32 FrameStart = 0;
    qint32 FrameStop = 0;
    char Track[2] = {};
    char TagMarker[3] = {};
    char Id3Title[30] = {};
    char Id3Artist[30] = {};
    char Id3Album[30] = {};
    char Id3Year[4] = {};
    char Id3Comment[30] = {};
    quint8 Id3Genre = 0;

    // A text field filled as the writer's callers do: left-aligned, padded
    // with blanks, cut at the width.
    template <std::size_t N> static void setText(char (&field)[N], const QString &text)
    {
        setTextField(field, int(N), text);
    }
    // A text field as text (zero bytes and trailing blanks dropped).
    template <std::size_t N> static QString text(const char (&field)[N]) { return textOf(field, int(N)); }

    QByteArray toBytes() const;
    static TagRecord fromBytes(const QByteArray &bytes); // at least kSize bytes

private:
    static void setTextField(char *field, int width, const QString &text);
    static QString textOf(const char *field, int width);
};

// Writes the record at the end of the file: over an existing record, in
// place of a plain ID3v1 tag, or appended. Sets the markers and the version
// (300) in the caller's record first. The file is changed in place through
// the safe-write layer (links followed, hard links and all): after a kill or
// a failure it is wholly old or wholly new, and it keeps its modification
// time. A read-only file is left as it is. False with the reason in *error
// on any failure; true once the record is on the disk.
bool WriteTagRecord(const QString &path, TagRecord &tag, QString *error = nullptr);
// The same, handed to batch, which writes and syncs it with its other files
// (see safewrite::SyncBatch) and reports it under key; false when it failed before.
bool WriteTagRecord(const QString &path, TagRecord &tag, safewrite::SyncBatch &batch, quint64 key,
                    QString *error = nullptr);

// The markers and the version (300) every written record carries.
void MarkTagRecord(TagRecord &tag);

// How many of a file's last kSize bytes stay when the record is written
// after them: none over our own record ("TAV" at their start), the 46 before
// a plain ID3v1 tag ("TAG" at the start of the last 128), all of them when
// the file ends in neither. -1 when fewer than kSize bytes are given.
int TagRecordKeep(const QByteArray &last);

} // namespace tvl
