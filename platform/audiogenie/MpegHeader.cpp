/*
 * Builds, when the program is compiled, the table kFrameHeaders that parseFrameHeader indexes with
 * eleven header bits, so reading a frame header is one lookup. Each entry holds version, layer,
 * bit rate, sample rate, frame length and samples; entries for reserved or free-format bits stay
 * zeroed, their length 0 telling no frame.
 */
#include "platform/audiogenie/MpegHeader.h"

namespace tvl::audiogenie::mpeg {

namespace {

constexpr std::array<FrameHeader, 2048> makeFrameHeaders()
{
    // By MPEG-1 or not, then layer, then bit rate index; index 0 (free format) and 15 are 0 and
    // skipped below.
    constexpr int rates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    // By the version field: row 1 is the reserved version, row 0 MPEG-2.5.
    constexpr int sampleRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    std::array<FrameHeader, 2048> table{};
    // Key bits: version 10 and 9, layer 8 and 7, bit rate 6 to 3, sample rate 2 and 1, padding 0.
    for (unsigned key = 0; key < table.size(); ++key) {
        const int version = int(key >> 9 & 3);
        // Layer field 3, 2, 1 gives layers 1, 2, 3; field 0 gives 4, reserved.
        const int layer = 4 - int(key >> 7 & 3);
        const int sampleIndex = int(key >> 1 & 3);
        const int padding = int(key & 1);
        if (version == 1 || layer == 4)
            continue;
        const int bitRate = rates[version == 3 ? 0 : 1][layer - 1][key >> 3 & 15];
        if (bitRate == 0 || sampleIndex == 3)
            continue;
        FrameHeader &h = table[key];
        h.version = version;
        h.layer = layer;
        h.bitRate = bitRate;
        h.sampleRate = sampleRates[version][sampleIndex];
        if (layer == 1) {
            // Counted in four-byte slots: 32 kbit/s at 48000 Hz gives 12000*32/48000 = 8 slots, 32
            // bytes.
            h.length = (12000 * bitRate / h.sampleRate + padding) * 4;
            h.samples = 384;
        } else {
            const bool half = layer == 3 && version != 3; // MPEG-2 and 2.5 layer III: half the samples
            // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144000*128/44100 = 417, plus padding 1
            // gives 418.
            h.length = (half ? 72000 : 144000) * bitRate / h.sampleRate + padding;
            h.samples = half ? 576 : 1152;
        }
    }
    return table;
}

} // namespace

constinit const std::array<FrameHeader, 2048> kFrameHeaders = makeFrameHeaders();

} // namespace tvl::audiogenie::mpeg
