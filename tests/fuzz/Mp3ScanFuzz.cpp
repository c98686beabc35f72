// libFuzzer target: any bytes as an MP3 file, read the way every program
// reads one (a path). Whenever the quick count of frame headers takes the
// file, it must give exactly what the decoder's walk gives (where it steps
// aside, the scan falls back to that walk).
#include "platform/gxmplay/Mp3Stream.h"

#include "tests/fuzz/FuzzSupport.h"

using tvl::fuzz::check;
using tvl::gxmplay::Mp3Stream;
using tvl::gxmplay::StreamInfo;

namespace {

bool same(const StreamInfo &a, const StreamInfo &b)
{
    return a.valid == b.valid && a.sampleRate == b.sampleRate && a.channels == b.channels &&
           a.bitRate == b.bitRate && a.mpegFrames == b.mpegFrames && a.samples == b.samples;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = tvl::fuzz::writeInput(QStringLiteral("input.mp3"), data, size);

    StreamInfo walk;
    {
        Mp3Stream stream;
        if (stream.open(path)) {
            walk = stream.info();
            check(walk.valid && walk.mpegFrames > 0 && walk.sampleRate > 0, "an opened stream has frames");
        }
    }
    StreamInfo quick;
    if (Mp3Stream::quickScan(path, quick)) {
        check(quick.valid, "the quick count reports a stream");
        check(same(quick, walk), "the quick count equals the decoder's walk");
    }
    return 0;
}
