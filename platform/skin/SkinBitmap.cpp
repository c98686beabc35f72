/*
 * Renders into one premultiplied ARGB image that Create must make first; FillRect and Draw throw
 * while it is null. Each call opens its own QPainter, which ends when the call returns, so
 * Picture() then holds the finished pixels.
 */
#include "platform/skin/SkinBitmap.h"

#include <QPainter>

namespace tvl::skin {

void SkinBitmap::Create(int width, int height)
{
    if (width <= 0 || height <= 0)
        throw Error(QStringLiteral("a skin bitmap of %1 x %2 pixels cannot be made").arg(width).arg(height));
    m_image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
}

void SkinBitmap::FillRect(int /*mode*/, const SkinRect &rect, const QColor &color)
{
    if (m_image.isNull())
        throw Error(QStringLiteral("the skin bitmap was not created"));
    QPainter painter(&m_image);
    // Source mode replaces pixels, alpha included, so filling with Qt::transparent clears the
    // rectangle instead of leaving it unchanged.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect.toQRect(), color);
}

void SkinBitmap::Draw(int mode, const SkinRect &target, const SkinPicture &picture, const QPoint &source)
{
    if (m_image.isNull())
        throw Error(QStringLiteral("the skin bitmap was not created"));
    if (picture.Image().isNull())
        throw Error(QStringLiteral("skin picture \"%1\" is empty").arg(picture.Name()));
    QPainter painter(&m_image);
    // Any mode other than 0 blends.
    painter.setCompositionMode(mode == 0 ? QPainter::CompositionMode_Source
                                         : QPainter::CompositionMode_SourceOver);
    const QRect to = target.toQRect();
    painter.drawImage(to, picture.Image(), QRect(source, to.size()));
}

} // namespace tvl::skin
