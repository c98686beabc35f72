// The header count that stands in for the decoder's walk: on every kind of
// file it must give exactly what the decoder finds, and step aside (leave it
// to the decoder) wherever the stream is not clean.
#include "platform/gxmplay/Mp3Stream.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using tvl::gxmplay::Mp3Stream;
using tvl::gxmplay::StreamInfo;

namespace {

QByteArray fixture(const char *name)
{
    QFile f(tvl::test::sourcePath(QStringLiteral("tests/fixtures/") + name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixture's audio without its tags: no ID3v2 in front, nothing after the
// last frame's end (the files end in ID3v1 or the station's record).
QByteArray bareAudio(const QByteArray &file)
{
    QByteArray d = file;
    if (d.startsWith("ID3")) {
        const auto *b = reinterpret_cast<const unsigned char *>(d.constData());
        d.remove(0, 10 + (b[6] << 21 | b[7] << 14 | b[8] << 7 | b[9]));
    }
    if (d.size() >= 174 && d.mid(d.size() - 174, 3) == "TAV")
        d.chop(174);
    else if (d.size() >= 128 && d.mid(d.size() - 128, 3) == "TAG")
        d.chop(128);
    return d;
}

QByteArray id3v2(int payload, char flags = 0)
{
    QByteArray tag("ID3\x03\x00", 5);
    tag.append(flags);
    tag.append(char((payload >> 21) & 0x7f)).append(char((payload >> 14) & 0x7f));
    tag.append(char((payload >> 7) & 0x7f)).append(char(payload & 0x7f));
    QByteArray frame("TIT2", 4);
    frame.append(QByteArray("\x00\x00\x00\x06\x00\x00\x00title", 11));
    tag.append(frame);
    tag.append(QByteArray(payload - frame.size(), '\0')); // padding
    return tag;
}

QByteArray id3v1()
{
    QByteArray tag("TAG");
    tag.append(QByteArray("Title").leftJustified(30, ' '));
    tag.append(QByteArray(94, ' '));
    tag.append(char(12));
    return tag;
}

QByteArray record()
{
    QByteArray block("TAV0");
    block.append(QByteArray("200912345678"));
    block.append(QByteArray(30, ' '));
    return block + id3v1();
}

// The first frame's offset in bare audio and its length.
int firstFrameLength(const QByteArray &audio)
{
    const auto *b = reinterpret_cast<const unsigned char *>(audio.constData());
    static const int rates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    return 144000 * rates[b[2] >> 4] / 44100 + ((b[2] >> 1) & 1);
}

// Every frame of 44.1 kHz MPEG-1 audio marked as carrying a checksum (the two
// bytes after each header then count as one); the info frame's tag either
// stays where it was or moves behind the checksum, as an encoder that writes
// checksums would put it.
QByteArray withChecksums(const QByteArray &audio, bool tagBehindChecksum)
{
    QByteArray d = audio;
    for (qsizetype pos = 0; pos + 4 <= d.size();) {
        d[pos + 1] = char(uchar(d[pos + 1]) & 0xFE);
        pos += firstFrameLength(d.mid(pos, 4));
    }
    if (tagBehindChecksum) {
        const qsizetype tag = d.indexOf("Info");
        d.insert(tag, QByteArray(2, '\0'));
        d.remove(firstFrameLength(d), 2); // the frame keeps its length
    }
    return d;
}

// The decoder's own walk, the reference.
StreamInfo decoderWalk(const QString &path)
{
    Mp3Stream stream;
    return stream.open(path) ? stream.info() : StreamInfo();
}

struct Variant {
    const char *name;
    QByteArray bytes;
    bool quick; // the header count is expected to take the file
};

std::vector<Variant> variants()
{
    const QByteArray cbr = bareAudio(fixture("cbr44.mp3")); // 128 kbit/s with an Info frame
    const QByteArray vbr = bareAudio(fixture("vbr44.mp3")); // Xing frame
    const QByteArray s48 = bareAudio(fixture("s48.mp3"));
    const QByteArray mono = bareAudio(fixture("mono22.mp3")); // MPEG-2
    const QByteArray plain = fixture("tempo100-140.mp3");     // no info frame
    const int info = firstFrameLength(cbr);

    std::vector<Variant> v;
    v.push_back({"cbr bare", cbr, true});
    v.push_back({"cbr id3v2+id3v1", id3v2(200) + cbr + id3v1(), true});
    v.push_back({"cbr id3v2+record", id3v2(1000) + cbr + record(), true});
    v.push_back({"cbr record only", cbr + record(), true});
    v.push_back({"cbr fixture as made", fixture("cbr44.mp3"), true});
    v.push_back({"vbr id3v2+record", id3v2(64) + vbr + record(), true});
    v.push_back({"vbr fixture as made", fixture("vbr44.mp3"), true});
    v.push_back({"48 kHz", s48 + id3v1(), true});
    v.push_back({"mono MPEG-2", id3v2(32) + mono, true});
    v.push_back({"no info frame", plain, true});
    v.push_back({"levels", fixture("levels.mp3"), true});
    // Without its info frame the stream is still clean.
    v.push_back({"cbr info frame dropped", cbr.mid(info) + id3v1(), true});
    // Two streams joined: the second one's info frame is an ordinary frame there.
    v.push_back({"two MPEG-2 mono streams joined", plain + mono, true});
    v.push_back({"checksums, no info frame", withChecksums(cbr.mid(info), false), true});

    // Everything below is left to the decoder.
    v.push_back({"truncated fixture", fixture("truncated.mp3"), false});
    v.push_back({"last frame cut", cbr.left(cbr.size() - 100), false});
    v.push_back({"last frame cut before id3v1", cbr.left(cbr.size() - 100) + id3v1(), false});
    v.push_back({"junk before the first frame", QByteArray(300, 'x') + cbr, false});
    v.push_back({"junk after the last frame", cbr + QByteArray(57, '\x55'), false});
    v.push_back({"APE-like block before id3v1", cbr + QByteArray("APETAGEX") + QByteArray(24, '\0') + id3v1(),
                 false});
    QByteArray zeroed = cbr;
    zeroed.replace(cbr.size() / 2, 2000, QByteArray(2000, '\0'));
    v.push_back({"zeroed middle", zeroed, false});
    QByteArray inserted = cbr;
    inserted.insert(cbr.size() / 3, QByteArray(777, '\x33'));
    v.push_back({"junk inserted in the middle", inserted, false});
    QByteArray wrongCount = cbr;
    // The info frame's count (after "Info" and the flags) claims one frame more.
    const qsizetype at = wrongCount.indexOf("Info") + 8;
    const quint32 frames = quint32(uchar(wrongCount[at])) << 24 | quint32(uchar(wrongCount[at + 1])) << 16 |
                           quint32(uchar(wrongCount[at + 2])) << 8 | uchar(wrongCount[at + 3]);
    const quint32 more = frames + 1;
    for (int i = 0; i < 4; ++i)
        wrongCount[at + i] = char(more >> (24 - 8 * i));
    v.push_back({"info frame count wrong", wrongCount, false});
    v.push_back({"id3v2 with a footer flag", id3v2(100, 0x10) + cbr, false});
    v.push_back({"rate change mid-stream", cbr + s48, false});
    v.push_back({"mono after stereo", cbr + fixture("levels.mp3"), false});
    v.push_back({"info frame counts the first of two joined files", cbr + cbr, false});
    // Where the decoder looks for the info frame's tag when the first frame
    // carries a checksum is its own business.
    v.push_back({"checksums, info tag right after the side info", withChecksums(cbr, false), false});
    v.push_back({"checksums, info tag behind the checksum", withChecksums(cbr, true), false});
    v.push_back({"not audio", fixture("notaudio.mp3"), false});
    v.push_back({"empty", QByteArray(), false});
    v.push_back({"only an id3v1 tag", id3v1(), false});
    return v;
}

TEST(QuickScan, AgreesWithTheDecoderOnEveryKindOfFile)
{
    const QString dir = tvl::test::freshDir();
    for (const Variant &v : variants()) {
        SCOPED_TRACE(v.name);
        const QString path =
            dir + u'/' + QString::fromLatin1(v.name).replace(u' ', u'_') + QStringLiteral(".mp3");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(v.bytes);
        }
        const StreamInfo reference = decoderWalk(path);
        StreamInfo quick;
        EXPECT_EQ(Mp3Stream::quickScan(path, quick), v.quick);
        if (v.quick) {
            ASSERT_TRUE(reference.valid);
            EXPECT_GT(reference.mpegFrames, 10);
        }
        if (QByteArray(v.name) == "three frames") {
            EXPECT_EQ(reference.mpegFrames, 3);
        }
        const StreamInfo scanned = Mp3Stream::scan(path);
        EXPECT_EQ(scanned.valid, reference.valid);
        EXPECT_EQ(scanned.sampleRate, reference.sampleRate);
        EXPECT_EQ(scanned.channels, reference.channels);
        EXPECT_EQ(scanned.bitRate, reference.bitRate);
        EXPECT_EQ(scanned.mpegFrames, reference.mpegFrames);
        EXPECT_EQ(scanned.samples, reference.samples);
        EXPECT_EQ(scanned.durationMs(), reference.durationMs());
    }
}

} // namespace
