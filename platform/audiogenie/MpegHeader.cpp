#include "platform/audiogenie/MpegHeader.h"

namespace tvl::audiogenie::mpeg {

bool parseFrameHeader(const unsigned char *b, FrameHeader &h)
{
    static const int rates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static const int sampleRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    const int version = (b[1] >> 3) & 3;
    const int layer = 4 - ((b[1] >> 1) & 3);
    if (version == 1 || layer == 4)
        return false;
    const int bitRate = rates[version == 3 ? 0 : 1][layer - 1][b[2] >> 4];
    const int sampleIndex = (b[2] >> 2) & 3;
    if (bitRate == 0 || sampleIndex == 3)
        return false;
    h.version = version;
    h.layer = layer;
    h.bitRate = bitRate;
    h.sampleRate = sampleRates[version][sampleIndex];
    const int padding = (b[2] >> 1) & 1;
    if (layer == 1) {
        h.length = (12000 * bitRate / h.sampleRate + padding) * 4;
        h.samples = 384;
    } else {
        const bool half = layer == 3 && version != 3; // MPEG-2 and 2.5 layer III: half the samples
        h.length = (half ? 72000 : 144000) * bitRate / h.sampleRate + padding;
        h.samples = half ? 576 : 1152;
    }
    h.mono = (b[3] >> 6) == 3;
    h.crc = (b[1] & 1) == 0;
    return true;
}

} // namespace tvl::audiogenie::mpeg
