/*
 * Keeps an ordered list of images, each found by its string key and by a 1-based Index. Add
 * converts every picture to 32-bit ARGB, scales it to the list's size and clears pixels of the
 * mask colour to transparent. Lookups by key use a linear search. Add, Remove and Clear each raise
 * changed().
 */
#include "platform/widgets/ImageList.h"

#include "platform/widgets/Error.h"

#include <QImage>

namespace tvl::widgets {

ImageList::ImageList(QObject *parent) : QObject(parent) {}

void ImageList::setImageWidth(int pixels)
{
    m_width = std::max(0, pixels);
}

void ImageList::setImageHeight(int pixels)
{
    m_height = std::max(0, pixels);
}

int ImageList::find(const QString &key) const
{
    for (size_t i = 0; i < m_images.size(); ++i)
        if (m_images[i].Key == key)
            return int(i);
    return -1;
}

ListImage ImageList::Add(const QString &key, const QPixmap &picture)
{
    return Add(key, picture.toImage());
}

ListImage ImageList::Add(const QString &key, const QImage &picture)
{
    if (picture.isNull())
        throw Error(Error::InvalidPropertyValue, QStringLiteral("Invalid picture"));
    // An empty key skips the uniqueness check, so several images may share it; find, and so Item
    // and Remove, then reach only the first of them.
    if (!key.isEmpty() && find(key) >= 0)
        throw Error(Error::KeyNotUnique, QStringLiteral("Key is not unique in collection"));
    // A zero in either side takes both sides from the picture: with width 16 and height 0 set, a
    // 24x24 picture makes the list 24x24.
    if (m_width == 0 || m_height == 0) {
        m_width = picture.width();
        m_height = picture.height();
    }
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    if (image.size() != QSize(m_width, m_height))
        image = image.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Only the RGB bits are compared, so alpha is ignored: with magenta, 0xFFFF00FF and 0x80FF00FF
    // both become 0, fully transparent.
    const QRgb mask = m_maskColor.rgb() & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == mask)
                line[x] = 0;
    }
    // The new Index is the count before the push plus one, e.g. 3 for a list that held two images.
    m_images.push_back({int(m_images.size()) + 1, key, QPixmap::fromImage(image)});
    emit changed();
    return m_images.back();
}

ListImage ImageList::Item(const QString &key) const
{
    const int i = find(key);
    if (i < 0)
        throw Error(Error::ElementNotFound, QStringLiteral("Element not found"));
    return m_images[size_t(i)];
}

ListImage ImageList::Item(int index) const
{
    if (index < 1 || index > Count())
        throw Error(Error::ElementNotFound, QStringLiteral("Element not found"));
    return m_images[size_t(index - 1)];
}

void ImageList::Remove(const QString &key)
{
    const int i = find(key);
    if (i < 0)
        throw Error(Error::ElementNotFound, QStringLiteral("Element not found"));
    m_images.erase(m_images.begin() + i);
    // Every later image moves down one place, so renumbering keeps each Index equal to its
    // position plus one; an Index read before a Remove may now name another image.
    for (size_t k = 0; k < m_images.size(); ++k)
        m_images[k].Index = int(k) + 1;
    emit changed();
}

void ImageList::Clear()
{
    m_images.clear();
    emit changed();
}

} // namespace tvl::widgets
