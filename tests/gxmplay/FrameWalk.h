/*
 * Counts MPEG audio layer III frames by stepping from header to header through the whole file,
 * read into memory, after skipping a leading ID3v2 tag and dropping a trailing tag block. The walk
 * stops at the first bytes that are not a layer III header, at a bitrate or sample-rate index that
 * maps to 0, or at a frame cut off by the end; nothing after that point is searched. A Xing or
 * Info frame at the start is stepped over but not counted.
 */
#pragma once
// An independent count of a file's MPEG layer III frames straight from the
// headers, to check the player's scan against.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace tvl::test {

// samplesPerFrame and sampleRate come from the last counted frame; meanBitRate is the average
// bitrate of the counted frames in kbit/s.
struct FrameWalk {
    int frames = 0;
    int samplesPerFrame = 0;
    int sampleRate = 0;
    double meanBitRate = 0;
};

inline FrameWalk walkFrames(const QString &path)
{
    // Indexed by the header's 4-bit bitrate field; the 0 entries stop the walk.
    static const int mpeg1Rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int mpeg2Rates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    // Indexed by the 2-bit sample-rate field; version 2 halves the rate and version 0 quarters it.
    static const int sampleRates[] = {44100, 48000, 32000, 0};

    QFile f(path);
    FrameWalk w;
    if (!f.open(QIODevice::ReadOnly))
        return w;
    const QByteArray d = f.readAll();
    const auto *b = reinterpret_cast<const unsigned char *>(d.constData());
    qint64 end = d.size();
    // A trailing 174-byte block that starts with "TAV" is checked before a 128-byte ID3v1 block
    // that starts with "TAG"; at most one of the two is cut off.
    if (end >= 174 && d.mid(end - 174, 3) == "TAV")
        end -= 174;
    else if (end >= 128 && d.mid(end - 128, 3) == "TAG")
        end -= 128;
    qint64 pos = 0;
    // The ID3v2 size is 28 bits spread over four 7-bit bytes and leaves out the 10-byte header:
    // size bytes 00 00 02 01 give 2*128+1 = 257, so the walk starts at 267.
    if (d.startsWith("ID3") && d.size() > 10)
        pos = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
    qint64 bitSum = 0;
    bool first = true;
    while (pos + 4 <= end) {
        // Needs the 11 sync bits and layer bits 01 (layer III); anything else ends the walk, with
        // no search for the next sync.
        if (b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0 || ((b[pos + 1] >> 1) & 3) != 1)
            break;
        const int version = (b[pos + 1] >> 3) & 3; // 3 = MPEG-1
        const bool mpeg1 = version == 3;
        const int bitrate = (mpeg1 ? mpeg1Rates : mpeg2Rates)[b[pos + 2] >> 4];
        int rate = sampleRates[(b[pos + 2] >> 2) & 3];
        if (version == 2)
            rate /= 2;
        else if (version == 0)
            rate /= 4;
        if (bitrate == 0 || rate == 0)
            break;
        const int padding = (b[pos + 2] >> 1) & 1;
        // For example MPEG-1 at 128 kbit/s and 44100 Hz gives 144*128000/44100 = 417 bytes after
        // integer division, or 418 with padding.
        const qint64 length = (mpeg1 ? 144 : 72) * bitrate * 1000 / rate + padding;
        if (pos + length > end)
            break; // a cut frame is not audio
        const bool mono = (b[pos + 3] >> 6) == 3;
        // The side-info length after the 4-byte header decides where a Xing or Info tag would
        // start.
        const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const QByteArray tag = d.mid(pos + 4 + sideInfo, 4);
        // Such a tag is honoured only in the first frame; that frame is stepped over but adds
        // nothing to frames or bitSum.
        if (!(first && (tag == "Xing" || tag == "Info"))) {
            ++w.frames;
            bitSum += bitrate;
            w.samplesPerFrame = mpeg1 ? 1152 : 576;
            w.sampleRate = rate;
        }
        first = false;
        pos += length;
    }
    if (w.frames > 0)
        w.meanBitRate = double(bitSum) / w.frames;
    return w;
}

} // namespace tvl::test
