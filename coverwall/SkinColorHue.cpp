/*
 * Turns a skin colour's hue by the skin's shift while keeping its largest and smallest channel, so
 * brightness and saturation stay as they were.
 */
#include "coverwall/SkinColorHue.h"

#include "platform/vbrt/Conversion.h"

#include <algorithm>

namespace tvl {

namespace {

int rounded(double value)
{
    return int(vbrt::roundHalfEven(value));
}

quint32 winColor(int red, int green, int blue)
{
    return quint32(red) | (quint32(green) << 8) | (quint32(blue) << 16);
}

} // namespace

quint32 adjustSkinColorHue(qint32 skinColor, int hueShift)
{
    int red = (skinColor >> 16) & 0xFF;
    int green = (skinColor >> 8) & 0xFF;
    int blue = skinColor & 0xFF;
    if (hueShift <= 0 || (red == green && green == blue))
        return winColor(red, green, blue);

    const int max = std::max({red, green, blue});
    const int min = std::min({red, green, blue});
    // d is above zero here, because greys have already returned.
    const double d = max - min;
    double h;
    if (red == max)
        h = 60.0 * (green - blue) / d;
    else if (green == max)
        h = 60.0 * ((blue - red) / d + 2);
    else
        h = 60.0 * ((red - green) / d + 4);
    int hue = rounded(h);
    // Only the red-max case gives a negative angle (blue above green); after this step the hue
    // lies between 0 and 360.
    if (hue < 0)
        hue += 360;
    // Any shift above two turns lands above 360 even after one turn back,
    // which keeps the colour: counting it as 721 keeps that and cannot overflow.
    hue += std::min(hueShift, 721);
    if (hue > 360)
        hue -= 360;
    if (hue > 360)
        return winColor(red, green, blue);

    // Each 60-degree sector puts one channel at max and one at min, and moves the third between
    // them. For example, 0xFF0000 (red) with a shift of 120 gives hue 120, so red becomes
    // round(255 − 255·60/60) = 0, green 255 and blue 0: pure green, 0x00FF00 as a Windows colour.
    if (hue <= 60) {
        red = max;
        green = rounded(min + d * hue / 60);
        blue = min;
    } else if (hue <= 120) {
        red = rounded(max - d * (hue - 60) / 60);
        green = max;
        blue = min;
    } else if (hue <= 180) {
        red = min;
        green = max;
        blue = rounded(min + d * (hue - 120) / 60);
    } else if (hue <= 240) {
        red = min;
        green = rounded(max - d * (hue - 180) / 60);
        blue = max;
    } else if (hue <= 300) {
        red = rounded(min + d * (hue - 240) / 60);
        green = min;
        blue = max;
    } else {
        red = max;
        green = min;
        blue = rounded(max - d * (hue - 300) / 60);
    }
    red = std::clamp(red, min, max);
    green = std::clamp(green, min, max);
    blue = std::clamp(blue, min, max);
    return winColor(red, green, blue);
}

} // namespace tvl
