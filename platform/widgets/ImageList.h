#pragma once
// A keyed list of equally sized images for toolbars. The mask colour marks
// the pixels that are left transparent; images of another size are scaled to
// the list's size (the first image sets it when none was given).
#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <vector>

class QImage;

namespace tvl::widgets {

struct ListImage {
    int Index = 0; // 1-based position in the list
    QString Key;
    QPixmap Picture;
};

class ImageList : public QObject {
    Q_OBJECT
public:
    explicit ImageList(QObject *parent = nullptr);

    int ImageWidth() const { return m_width; }
    void setImageWidth(int pixels);
    int ImageHeight() const { return m_height; }
    void setImageHeight(int pixels);
    QColor MaskColor() const { return m_maskColor; }
    void setMaskColor(const QColor &color) { m_maskColor = color; }

    // The ListImages collection. Add refuses a key that is already there
    // (KeyNotUnique) and an empty picture (InvalidPropertyValue).
    ListImage Add(const QString &key, const QImage &picture);
    ListImage Add(const QString &key, const QPixmap &picture);
    int Count() const { return int(m_images.size()); }
    bool Exists(const QString &key) const { return find(key) >= 0; }
    // By key, or by 1-based index; ElementNotFound when absent.
    ListImage Item(const QString &key) const;
    ListImage Item(int index) const;
    void Remove(const QString &key);
    void Clear();

signals:
    void changed();

private:
    int find(const QString &key) const;

    std::vector<ListImage> m_images;
    int m_width = 0;
    int m_height = 0;
    QColor m_maskColor = Qt::magenta;
};

} // namespace tvl::widgets
