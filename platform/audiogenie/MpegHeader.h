#pragma once
// The four bytes that start an MPEG audio frame: the one reading of them for
// the suite, so the tag layout (where the audio begins) and the stream walk
// (how long the audio lasts) agree on what a frame is.
namespace tvl::audiogenie::mpeg {

struct FrameHeader {
    int version = 0; // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    int layer = 0;   // 1, 2 or 3
    int bitRate = 0; // kbit/s
    int sampleRate = 0;
    int length = 0;  // bytes, padding included
    int samples = 0; // per channel
    bool mono = false;
    bool crc = false; // a check sum follows the header
};

// The header at b (four bytes); false for none: no sync, a reserved version
// or layer, free format or a reserved bit rate or sample rate.
bool parseFrameHeader(const unsigned char *b, FrameHeader &h);

} // namespace tvl::audiogenie::mpeg
