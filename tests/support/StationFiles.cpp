/*
 * Builds the byte images of the player's status record and the cue editor's hand-over file from
 * given values and writes them to disk. The status record is fixed-width: texts are converted to
 * Windows-1252 and cut or blank-padded to their width, followed by little-endian numbers. The
 * hand-over file is twelve text lines ended by CR LF, in Windows-1252 or UTF-8. Both files go
 * through replaceFile, which replaces the whole file or leaves the old one.
 */
#include "tests/support/StationFiles.h"

#include "platform/vbrt/Codec.h"

#include <QSaveFile>
#include <QtEndian>

namespace tvl::test {

namespace {

void putText(QByteArray &record, const QString &text, int width)
{
    // The width counts encoded bytes. A 300-character title keeps its first 256 bytes, and "abc"
    // in a 10-byte field becomes "abc" plus seven blanks.
    record += vbrt::toWindows1252(text).left(width).leftJustified(width, ' ');
}

template <typename T> void putNumber(QByteArray &record, T value)
{
    char bytes[sizeof(T)];
    // The bytes are little-endian whatever the host's byte order.
    qToLittleEndian(value, bytes);
    record.append(bytes, sizeof(T));
}

bool replaceFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves the
    // old file as it was.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

QByteArray packCurrentStatus(const CurrentStatus &s)
{
    QByteArray record;
    // The text widths sum to 848 bytes (3×256, 2×20, 4×10), and the numbers add 2+4+2+4 bytes,
    // giving 860.
    record.reserve(CurrentStatusRecordSize);
    putText(record, s.Titel, 256);
    putText(record, s.Interpret, 256);
    putText(record, s.TrackNo, 256);
    putText(record, s.PlayerPlay, 10);
    putText(record, s.PlayerFID, 20);
    putText(record, s.PlayerFIDNext, 20);
    putText(record, s.PlayerPLID, 10);
    putText(record, s.PlayerPLIDNext, 10);
    putText(record, s.PlayerPNID, 10);
    putNumber<qint16>(record, s.Talkover);
    putNumber<qint32>(record, s.Position);
    putNumber<qint16>(record, s.PercentPosition);
    putNumber<qint32>(record, s.PositionStopp);
    return record;
}

bool writeStatusFile(const QString &dataFolder, const CurrentStatus &status)
{
    return replaceFile(dataFolder + QLatin1Char('/') + StatusFileName, packCurrentStatus(status));
}

HandOver libraryHandOver(const QString &fid, const QString &file, qint32 playerHandle, const QString &artist,
                         const QString &title)
{
    HandOver h;
    h.sFID = fid;
    h.sFileName = file;
    // The same file goes into both Datei and FileName.
    h.sDatei = file;
    h.lGxMessageHandle = playerHandle;
    h.lPlID = -1;
    h.sInterpret = artist;
    h.sTitel = title;
    return h;
}

QByteArray packHandOver(const HandOver &h, TextEncoding encoding)
{
    const QStringList lines{h.sFID,
                            h.sDatei,
                            h.sFileName,
                            QString::number(h.lGxMessageHandle),
                            QString::number(h.lPlID),
                            QString::number(h.lSoundCardId),
                            QString::number(h.lStartFrame),
                            QString::number(h.lStopFrame),
                            h.sInterpret,
                            h.sTitel,
                            h.sPath,
                            QString::number(h.lBPM)};
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += encoding == TextEncoding::Utf8 ? line.toUtf8() : vbrt::toWindows1252(line);
        // Every line, the last one included, ends with CR LF.
        bytes += "\r\n";
    }
    return bytes;
}

bool writeHandOverFile(const QString &path, const HandOver &handOver, TextEncoding encoding)
{
    return replaceFile(path, packHandOver(handOver, encoding));
}

} // namespace tvl::test
