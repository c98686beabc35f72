#pragma once
// An off-screen bitmap for rendering skin picture templates, for instance into
// toolbar icons: fill a rectangle with a colour, draw a picture cut-out onto it.
#include "platform/skin/SkinObject.h"
#include "platform/skin/SkinPictures.h"

#include <QImage>
#include <QPoint>

namespace tvl::skin {

class SkinBitmap {
public:
    // A bitmap of the given size, fully transparent.
    void Create(int width, int height);

    // Fills a rectangle; mode is kept for callers and not read.
    void FillRect(int mode, const SkinRect &rect, const QColor &color);

    // Draws the picture's area that starts at source, as large as target, into
    // target. Mode 0 copies the pixels (transparency included), mode 1 blends
    // the picture onto what the bitmap holds.
    void Draw(int mode, const SkinRect &target, const SkinPicture &picture, const QPoint &source);

    QImage Picture() const { return m_image; }

private:
    QImage m_image;
};

} // namespace tvl::skin
