#pragma once
// Screen units the windows are laid out in. Sizes handed to the widgets in
// twips are turned into pixels at a fixed 15 twips per pixel (96 dpi): Qt
// already scales pixels for high-density screens, so the factor never changes
// and a size read back equals the size set.
#include <QColor>
#include <QVariant>

namespace tvl::widgets {

constexpr int TwipsPerPixelX = 15;
constexpr int TwipsPerPixelY = 15;

inline int twipsToPixelsX(int twips)
{
    return (twips + TwipsPerPixelX / 2) / TwipsPerPixelX;
}
inline int twipsToPixelsY(int twips)
{
    return (twips + TwipsPerPixelY / 2) / TwipsPerPixelY;
}
inline int pixelsToTwipsX(int pixels)
{
    return pixels * TwipsPerPixelX;
}
inline int pixelsToTwipsY(int pixels)
{
    return pixels * TwipsPerPixelY;
}

// A Windows colour value holds red in its low byte, then green, then blue.
inline QColor fromWinColor(quint32 value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

inline quint32 toWinColor(const QColor &c)
{
    return quint32(c.red()) | (quint32(c.green()) << 8) | (quint32(c.blue()) << 16);
}

// A colour passed as a QColor, or as a Windows colour number.
inline QColor colorFromVariant(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::QColor)
        return v.value<QColor>();
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok ? fromWinColor(quint32(n)) : QColor();
}

} // namespace tvl::widgets
