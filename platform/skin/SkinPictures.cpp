#include "platform/skin/SkinPictures.h"

#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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

bool readPictureFile(const QString &path, QImage &image, QString *error)
{
    // Opened without waiting, so a pipe never blocks; only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error)
            *error =
                fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("not a regular file");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    QImageReader reader(&file);
    image = reader.read();
    if (image.isNull() && error)
        *error = reader.errorString();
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

QImage shiftHue(const QImage &image, int degrees)
{
    const int shift = ((degrees % 360) + 360) % 360;
    if (shift == 0 || image.isNull())
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            QColor c = QColor::fromRgba(line[x]);
            const int hue = c.hsvHue();
            if (hue < 0)
                continue; // grey: no hue to turn
            c.setHsv((hue + shift) % 360, c.hsvSaturation(), c.value(), c.alpha());
            line[x] = c.rgba();
        }
    }
    return out;
}

} // namespace tvl::skin
