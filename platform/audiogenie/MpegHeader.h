#pragma once
// The four bytes that start an MPEG audio frame: the one reading of them for
// the suite, so the tag layout (where the audio begins) and the stream walk
// (how long the audio lasts) agree on what a frame is.
#include <array>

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

// What the bits of a header that tell a frame's kind and length say, for
// each of their 2048 values (version and layer: bits 4 to 1 of the second
// byte; bit rate, sample rate and padding: bits 7 to 1 of the third); a
// length of 0 where they name no frame: a reserved version or layer, free
// format or a reserved bit rate or sample rate. Worked out when the
// program is built.
extern const std::array<FrameHeader, 2048> kFrameHeaders;

// The header at b (four bytes); false for none. Read for every frame of a
// stream walked, so a look in the table above, made where it is called.
inline bool parseFrameHeader(const unsigned char *b, FrameHeader &h)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    const FrameHeader &kind = kFrameHeaders[unsigned(b[1] & 0x1E) << 6 | unsigned(b[2] >> 1)];
    if (kind.length == 0)
        return false;
    h = kind;
    h.mono = (b[3] >> 6) == 3;
    h.crc = (b[1] & 1) == 0;
    return true;
}

} // namespace tvl::audiogenie::mpeg
