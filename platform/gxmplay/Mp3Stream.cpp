#include "platform/gxmplay/Mp3Stream.h"

#include "platform/audiogenie/Id3v2Layout.h"
#include "platform/audiogenie/MpegHeader.h"
#include "platform/gxmplay/FileTags.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mpg123.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tvl::gxmplay {

namespace {

qint64 scaleRound(qint64 value, qint64 mul, qint64 div)
{
    if (div <= 0)
        return 0;
    const qint64 p = value * mul;
    return p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div);
}

// The decoder reads through this window onto the file: it ends before the
// block the station keeps at the end of a file (or a plain ID3v1 tag), so
// those bytes are never taken for audio.
struct Window {
    int fd = -1;
    off_t end = 0;
    off_t pos = 0;
    // The decoder asks for a few bytes at a time (a header, then a frame);
    // reading ahead in blocks keeps that to one system call per block.
    std::vector<char> block = std::vector<char>(64 * 1024);
    off_t blockStart = 0;
    size_t blockLength = 0;
};

mpg123_ssize_t windowRead(void *handle, void *buffer, size_t size)
{
    auto *w = static_cast<Window *>(handle);
    const off_t left = w->end - w->pos;
    if (left <= 0)
        return 0;
    if (static_cast<off_t>(size) > left)
        size = static_cast<size_t>(left);
    auto *out = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < size) {
        if (w->pos < w->blockStart || w->pos >= w->blockStart + off_t(w->blockLength)) {
            const size_t want = size_t(qMin<off_t>(off_t(w->block.size()), w->end - w->pos));
            const ssize_t got = ::pread(w->fd, w->block.data(), want, w->pos);
            if (got <= 0)
                return done > 0 ? mpg123_ssize_t(done) : mpg123_ssize_t(got);
            w->blockStart = w->pos;
            w->blockLength = size_t(got);
        }
        const size_t offset = size_t(w->pos - w->blockStart);
        const size_t n = qMin(size - done, w->blockLength - offset);
        std::memcpy(out + done, w->block.data() + offset, n);
        done += n;
        w->pos += off_t(n);
    }
    return mpg123_ssize_t(done);
}

off_t windowSeek(void *handle, off_t offset, int whence)
{
    auto *w = static_cast<Window *>(handle);
    off_t target = offset;
    if (whence == SEEK_CUR)
        target = w->pos + offset;
    else if (whence == SEEK_END)
        target = w->end + offset;
    if (target < 0 || target > w->end)
        return -1;
    w->pos = target;
    return target;
}

void windowCleanup(void *handle)
{
    auto *w = static_cast<Window *>(handle);
    if (w->fd >= 0)
        ::close(w->fd);
    delete w;
}

// Opens a regular file for reading without blocking on pipes or devices;
// -1 for anything else.
int openRegular(const QString &path, struct stat &st)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A read-ahead buffer over [0, end) of a file for the header walk.
class BlockReader {
public:
    static constexpr size_t kBlock = 256 * 1024;

    BlockReader(int fd, off_t end) : fd_(fd), end_(end) {}

    // The bytes [pos, pos + n) or nullptr when they are not all in the file.
    const unsigned char *at(off_t pos, size_t n)
    {
        if (pos < 0 || pos + off_t(n) > end_)
            return nullptr;
        if (pos < start_ || pos + off_t(n) > start_ + off_t(length_)) {
            const size_t want = size_t(qMin<off_t>(off_t(kBlock), end_ - pos));
            size_t got = 0;
            while (got < want) {
                const ssize_t r = ::pread(fd_, buffer_.get() + got, want - got, pos + off_t(got));
                if (r <= 0)
                    break;
                got += size_t(r);
            }
            start_ = pos;
            length_ = got;
            if (got < n)
                return nullptr;
        }
        return buffer_.get() + (pos - start_);
    }

private:
    int fd_;
    off_t end_;
    // Not cleared first: only the bytes read are ever looked at.
    std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kBlock]};
    off_t start_ = 0;
    size_t length_ = 0;
};

constexpr qint64 kFewestQuickFrames = 8;

using FrameHeader = audiogenie::mpeg::FrameHeader;

// A layer III header with a listed bit rate and sample rate; free-format and
// reserved values are left to the decoder.
bool parseHeader(const unsigned char *b, FrameHeader &h)
{
    return audiogenie::mpeg::parseFrameHeader(b, h) && h.layer == 3;
}

quint32 bigEndian32(const unsigned char *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Where the audio begins: after an ID3v2 tag at the start, or at 0. -1 when
// the tag is one the decoder might read differently (a footer, a bad size).
off_t audioStart(BlockReader &reader)
{
    const unsigned char *id3 = reader.at(0, 10);
    if (!id3 || id3[0] != 'I' || id3[1] != 'D' || id3[2] != '3')
        return 0;
    audiogenie::id3v2::TagHeader header;
    if (!audiogenie::id3v2::parseTagHeader(reinterpret_cast<const char *>(id3), header) ||
        (header.flags & 0x10) != 0)
        return -1;
    return off_t(10 + header.size);
}

bool isInfoTag(const unsigned char *p)
{
    return std::memcmp(p, "Xing", 4) == 0 || std::memcmp(p, "Info", 4) == 0;
}

// The frame count of an encoder's info frame (Xing or Info) in the first
// frame: 0 when there is none, -1 when there is one the walk does not
// interpret as the decoder would (no frame count, a non-empty side info, a
// tag in a frame with a checksum).
qint64 infoFrameCount(BlockReader &reader, off_t pos, const FrameHeader &h)
{
    const int sideInfo = h.version == 3 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    // The decoder looks for the tag right after the side info, not counting
    // the two bytes of a checksum after the header.
    const int offset = 4 + sideInfo;
    if (offset + 12 > h.length)
        return 0;
    const unsigned char *f = reader.at(pos, size_t(h.length));
    if (!f)
        return -1;
    const unsigned char *tag = f + offset;
    // With a checksum, a tag there or two bytes further (where an encoder
    // that counts the checksum puts it) is left to the decoder.
    if (h.crc && (isInfoTag(tag) || isInfoTag(tag + 2)))
        return -1;
    if (!isInfoTag(tag)) {
        // Another encoder's table sits at a fixed place; the decoder may
        // read it as well.
        if (h.length >= 36 + 4 && std::memcmp(f + 36, "VBRI", 4) == 0)
            return -1;
        return 0;
    }
    for (int i = 4; i < offset; ++i) {
        if (f[i] != 0)
            return -1;
    }
    const quint32 flags = bigEndian32(tag + 4);
    if (!(flags & 1))
        return -1;
    const qint64 frames = bigEndian32(tag + 8);
    return frames > 0 ? frames : -1;
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

} // namespace

qint64 unitsToSamples(qint64 units, int rate)
{
    return scaleRound(units, qint64(kUnitSamples) * rate, kUnitRate);
}
qint64 samplesToUnits(qint64 samples, int rate)
{
    return scaleRound(samples, kUnitRate, qint64(kUnitSamples) * rate);
}
qint64 msToSamples(qint64 ms, int rate)
{
    return scaleRound(ms, rate, 1000);
}
qint64 samplesToMs(qint64 samples, int rate)
{
    return scaleRound(samples, 1000, rate);
}

Mp3Stream::Mp3Stream() = default;

Mp3Stream::~Mp3Stream()
{
    close();
}

void Mp3Stream::close()
{
    if (mh_) {
        mpg123_close(mh_);
        mpg123_delete(mh_);
        mh_ = nullptr;
    }
    info_ = StreamInfo();
    pos_ = 0;
}

bool Mp3Stream::quickScan(const QString &path, StreamInfo &info)
{
    struct stat st {};
    const int fd = openRegular(path, st);
    if (fd < 0)
        return false;
    const off_t end = st.st_size - trailingTagBytes(fd, st.st_size);
    BlockReader reader(fd, end);
    StreamInfo counted;
    qint64 bitSum = 0;
    qint64 infoFrames = 0;
    FrameHeader first;
    off_t pos = audioStart(reader);
    bool clean = pos >= 0;
    bool atFirst = true;
    while (clean && pos < end) {
        const unsigned char *b = reader.at(pos, 4);
        FrameHeader h;
        if (!b || !parseHeader(b, h) || pos + h.length > end) {
            clean = false;
            break;
        }
        if (atFirst) {
            atFirst = false;
            first = h;
            counted.sampleRate = h.sampleRate;
            counted.channels = h.mono ? 1 : 2;
            infoFrames = infoFrameCount(reader, pos, h);
            if (infoFrames < 0) {
                clean = false;
                break;
            }
            if (infoFrames > 0) {
                pos += h.length; // the info frame holds no audio
                continue;
            }
        } else if (h.version != first.version || h.sampleRate != first.sampleRate || h.mono != first.mono) {
            clean = false;
            break;
        }
        ++counted.mpegFrames;
        counted.samples += h.samples;
        bitSum += h.bitRate;
        pos += h.length;
    }
    ::close(fd);
    // The stream must fill the space between the tags exactly, and agree
    // with the info frame's count, for the decoder to find the same frames.
    // A stream of a few frames is left to the decoder, whose checks of a
    // first frame may look at the frames after it.
    if (!clean || pos != end || counted.mpegFrames < kFewestQuickFrames ||
        (infoFrames > 0 && infoFrames != counted.mpegFrames))
        return false;
    counted.bitRate = int((bitSum + counted.mpegFrames / 2) / counted.mpegFrames);
    counted.valid = true;
    info = counted;
    return true;
}

StreamInfo Mp3Stream::scan(const QString &path)
{
    StreamInfo info;
    if (quickScan(path, info))
        return info;
    Mp3Stream stream;
    return stream.open(path) ? stream.info() : StreamInfo();
}

bool Mp3Stream::open(const QString &path)
{
    close();
    initLibrary();

    // Non-blocking, so that a pipe or device given as a path cannot hang
    // the open; anything but a regular file is refused.
    struct stat st {};
    const int fd = openRegular(path, st);
    if (fd < 0)
        return false;
    auto *window = new Window;
    window->fd = fd;
    window->end = st.st_size - trailingTagBytes(fd, st.st_size);

    int err = MPG123_OK;
    mh_ = mpg123_new(nullptr, &err);
    if (!mh_) {
        windowCleanup(window);
        return false;
    }
    // Gapless decoding off: every frame yields its full sample count, so
    // sample positions and frame counts agree.
    mpg123_param(mh_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.);
    mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO | MPG123_SKIP_ID3V2, 0.);
    mpg123_format_none(mh_);
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh_, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (mpg123_replace_reader_handle(mh_, windowRead, windowSeek, windowCleanup) != MPG123_OK ||
        mpg123_open_handle(mh_, window) != MPG123_OK) {
        windowCleanup(window);
        mpg123_delete(mh_);
        mh_ = nullptr;
        return false;
    }

    // Exact scan: walk every frame header without decoding.
    StreamInfo info;
    qint64 bitSum = 0;
    for (;;) {
        const int rc = mpg123_framebyframe_next(mh_);
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            break;
        mpg123_frameinfo2 fi{};
        if (mpg123_info2(mh_, &fi) != MPG123_OK)
            break;
        const int spf = mpg123_spf(mh_);
        if (spf <= 0)
            break;
        if (info.mpegFrames == 0) {
            info.sampleRate = int(fi.rate);
            info.channels = fi.mode == MPG123_M_MONO ? 1 : 2;
        } else if (fi.rate != info.sampleRate) {
            break; // a change of rate in mid-stream is damage, not audio
        }
        ++info.mpegFrames;
        info.samples += spf;
        bitSum += fi.bitrate;
    }
    if (info.mpegFrames == 0 || info.sampleRate <= 0) {
        close();
        return false;
    }
    info.bitRate = int((bitSum + info.mpegFrames / 2) / info.mpegFrames);
    info.valid = true;
    info_ = info;
    if (!seek(0)) {
        close();
        return false;
    }
    return true;
}

bool Mp3Stream::seek(qint64 sample)
{
    if (!mh_)
        return false;
    sample = qBound<qint64>(0, sample, info_.samples);
    const off_t got = mpg123_seek(mh_, off_t(sample), SEEK_SET);
    if (got < 0)
        return false;
    pos_ = got;
    return true;
}

int Mp3Stream::readStereo(float *out, int maxFrames)
{
    if (!mh_ || maxFrames <= 0)
        return 0;
    const qint64 left = info_.samples - pos_;
    if (left <= 0)
        return 0;
    if (maxFrames > left)
        maxFrames = int(left);
    size_t done = 0;
    const size_t bytes = size_t(maxFrames) * 2 * sizeof(float);
    auto *dst = reinterpret_cast<unsigned char *>(out);
    while (done < bytes) {
        size_t got = 0;
        const int rc = mpg123_read(mh_, dst + done, bytes - done, &got);
        done += got;
        if (rc == MPG123_NEW_FORMAT)
            continue;
        if (rc != MPG123_OK || got == 0)
            break;
    }
    const int frames = int(done / (2 * sizeof(float)));
    pos_ += frames;
    return frames;
}

} // namespace tvl::gxmplay
