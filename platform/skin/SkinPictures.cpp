#include "platform/skin/SkinPictures.h"

#include "platform/shell/OutsideFile.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QPixmapCache>
#include <QResource>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>

#include <unistd.h>

namespace tvl::skin {

void SkinPicture::Save(const QString &path) const
{
    QImageWriter writer(path);
    if (writer.format().isEmpty() || !QImageWriter::supportedImageFormats().contains(writer.format()))
        writer.setFormat("png");
    if (!writer.write(m_image))
        throw Error(QStringLiteral("cannot write skin picture \"%1\" to %2: %3")
                        .arg(m_name, path, writer.errorString()));
}

QString tooManyPixels(qint64 left)
{
    QString why =
        QStringLiteral("a skin's pictures may have 4096 × 4096 pixels in all (%1)").arg(MaxSkinPixels);
    if (left < MaxSkinPixels)
        why += QStringLiteral(", %1 of them left").arg(left);
    return why;
}

bool openRegularFile(const QString &path, const QString &within, QFile &file, QString *why)
{
    // Opened as every file from outside is: never waiting, a regular file
    // only, and with within only one that lies there (links resolved).
    shell::OutsideRules rules;
    rules.within = within;
    shell::OutsideFile opened(path, shell::OutsideFile::Access::Read, rules);
    if (!opened.isOpen()) {
        *why = opened.reason();
        return false;
    }
    if (opened.size() == 0) {
        *why = QStringLiteral("the file is empty");
        return false;
    }
    const int fd = opened.release();
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    *why = file.errorString();
    ::close(fd);
    return false;
}

namespace {

// One file in Qt's binary resource format (version 1, as rcc writes it):
// the header, the file's bytes, its name, and the tree of two nodes, the
// root folder and the file (uncompressed, for every locale).
QByteArray resourceHolding(const QString &name, const QByteArray &content)
{
    QByteArray out;
    auto put32 = [&](quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        out.append(bytes, 4);
    };
    auto put16 = [&](quint16 value) {
        char bytes[2];
        qToBigEndian(value, bytes);
        out.append(bytes, 2);
    };
    constexpr quint32 headerSize = 20;
    const quint32 dataOffset = headerSize;
    const quint32 namesOffset = dataOffset + 4 + quint32(content.size());
    const quint32 treeOffset = namesOffset + 6 + 2 * quint32(name.size());
    out.append("qres", 4);
    put32(1);
    put32(treeOffset);
    put32(dataOffset);
    put32(namesOffset);
    put32(quint32(content.size()));
    out.append(content);
    // The name's hash is the one Qt looks names up by.
    quint32 hash = 0;
    for (const QChar c : name) {
        hash = (hash << 4) + c.unicode();
        hash ^= (hash & 0xf0000000) >> 23;
        hash &= 0x0fffffff;
    }
    put16(quint16(name.size()));
    put32(hash);
    for (const QChar c : name)
        put16(c.unicode());
    constexpr quint16 Directory = 0x02;
    put32(0); // the root: a folder of one child, node 1
    put16(Directory);
    put32(1);
    put32(1);
    put32(0); // the file: its name and its bytes at the start of their parts
    put16(0);
    put16(quint16(QLocale::AnyTerritory));
    put16(quint16(QLocale::C));
    put32(0);
    return out;
}

} // namespace

namespace {

std::atomic<qint64> &stylePictureBytes()
{
    static std::atomic<qint64> bytes{0};
    return bytes;
}

} // namespace

void keepStylePicturesCached()
{
    // What the cache held for the program's own use before any skin
    // picture, plus room for every style picture twice over, so what else
    // the program caches never pushes one of them out.
    static const int base = QPixmapCache::cacheLimit();
    const qint64 wanted = base + 2 * (stylePictureBytes().load() / 1024 + 1);
    if (QPixmapCache::cacheLimit() < wanted)
        QPixmapCache::setCacheLimit(int(std::min<qint64>(wanted, std::numeric_limits<int>::max())));
}

QString stylePicturePath(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha1).toHex()) +
        QStringLiteral(".png");
    static const QString root = QStringLiteral("/tvl/skin-style");
    static std::mutex mutex;
    static QSet<QString> registered;
    // Qt reads a registered resource where it lies: it stays for good.
    static std::list<QByteArray> held;
    std::lock_guard lock(mutex);
    if (!registered.contains(name)) {
        held.push_back(resourceHolding(name, png));
        if (!QResource::registerResource(reinterpret_cast<const uchar *>(held.back().constData()), root)) {
            held.pop_back();
            return {};
        }
        registered.insert(name);
        // As Qt holds it decoded: four bytes a pixel.
        stylePictureBytes() += qint64(image.width()) * image.height() * 4;
    }
    return QLatin1Char(':') + root + QLatin1Char('/') + name;
}

QImage decodeSkinPicture(QIODevice &device, qint64 maxPixels, QString *why, const QByteArray &format)
{
    QImageReader reader(&device, format);
    // The size from the picture's header, before anything is decoded; a
    // picture that tells none is measured once decoded.
    const QSize size = reader.size();
    auto tooLarge = [&](const QSize &s) {
        if (qint64(s.width()) * s.height() <= maxPixels)
            return false;
        *why =
            QStringLiteral("%1 × %2 pixels: %3").arg(s.width()).arg(s.height()).arg(tooManyPixels(maxPixels));
        return true;
    };
    if (size.isValid() && tooLarge(size))
        return {};
    QImage image = reader.read();
    if (image.isNull()) {
        *why = reader.errorString();
        return {};
    }
    if (tooLarge(image.size()))
        return {};
    return image;
}

bool readPictureFile(const QString &path, QImage &image, QString *error)
{
    image = QImage();
    QString why;
    QFile file;
    if (openRegularFile(path, QString(), file, &why))
        image = decodeSkinPicture(file, MaxSkinPixels, &why);
    if (image.isNull() && error)
        *error = why;
    return !image.isNull();
}

void SkinPicture::LoadFromFile(const QString &path)
{
    QImage image;
    QString why;
    if (!readPictureFile(path, image, &why))
        throw Error(QStringLiteral("cannot read skin picture \"%1\" from %2: %3").arg(m_name, path, why));
    m_image = image;
}

SkinPicture &SkinPictureSet::Item(int index)
{
    if (index < 0 || index >= Count())
        throw Error(QStringLiteral("the skin has no picture %1").arg(index));
    return m_pictures[index];
}

const SkinPicture &SkinPictureSet::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw Error(QStringLiteral("the skin has no picture %1").arg(index));
    return m_pictures[index];
}

SkinPicture &SkinPictureSet::Item(const QString &name)
{
    const int index = indexOf(name);
    if (index < 0)
        throw Error(QStringLiteral("the skin has no picture \"%1\"").arg(name));
    return m_pictures[index];
}

int SkinPictureSet::indexOf(const QString &name) const
{
    for (int i = 0; i < m_pictures.size(); ++i)
        if (m_pictures[i].Name().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int SkinPictureSet::Add(const QString &name, const QImage &image)
{
    const int index = indexOf(name);
    if (index >= 0) {
        m_pictures[index].setImage(image);
        return index;
    }
    m_pictures.append(SkinPicture(name, image));
    return static_cast<int>(m_pictures.size()) - 1;
}

QImage SkinPictureSet::cut(int index, const QRect &source) const
{
    if (index < 0 || index >= Count())
        return {};
    const QImage &image = m_pictures[index].Image();
    if (source.isEmpty())
        return image;
    return image.copy(source);
}

namespace {

// The pixel turned round the colour circle of the HSV model: its largest
// and smallest components stay, the one between them follows the hue.
QRgb turned(QRgb pixel, double shift)
{
    const int red = qRed(pixel);
    const int green = qGreen(pixel);
    const int blue = qBlue(pixel);
    const int max = std::max({red, green, blue});
    const int min = std::min({red, green, blue});
    const double d = max - min;
    if (d == 0)
        return pixel; // grey: no hue to turn
    double hue;
    if (max == red)
        hue = 60 * (green - blue) / d;
    else if (max == green)
        hue = 60 * ((blue - red) / d + 2);
    else
        hue = 60 * ((red - green) / d + 4);
    hue = std::fmod(hue + shift + 360, 360) / 60;
    const int sector = std::min(5, int(hue));
    const double part = hue - sector;
    const int rising = int(std::lround(min + d * part));
    const int falling = int(std::lround(max - d * part));
    static constexpr int order[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    const int values[3] = {max, sector % 2 == 0 ? rising : falling, min};
    return qRgba(values[order[sector][0]], values[order[sector][1]], values[order[sector][2]], qAlpha(pixel));
}

} // namespace

QImage shiftHue(const QImage &image, int degrees)
{
    const int shift = ((degrees % 360) + 360) % 360;
    if (shift == 0 || image.isNull())
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        QRgb last = 0;
        QRgb lastTurned = turned(0, shift);
        for (int x = 0; x < out.width(); ++x) {
            if (line[x] != last) { // runs of one colour are turned once
                last = line[x];
                lastTurned = turned(last, shift);
            }
            line[x] = lastTurned;
        }
    }
    return out;
}

} // namespace tvl::skin
