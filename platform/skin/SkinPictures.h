#pragma once
// The pictures of a skin, numbered in file order and named, and the skin's hue
// shift: whole degrees as the skin file gives them, by which the pictures were
// turned round the colour circle when the skin was loaded.
#include "platform/skin/SkinError.h"

#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

namespace tvl::skin {

class SkinPicture {
public:
    SkinPicture() = default;
    SkinPicture(const QString &name, const QImage &image) : m_name(name), m_image(image) {}

    QString Name() const { return m_name; }
    QImage Image() const { return m_image; }
    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }

    void setImage(const QImage &image) { m_image = image; }
    // Writes the picture to a file (format by the file's suffix, PNG when it
    // has none a writer knows); throws Error when it cannot be written.
    void Save(const QString &path) const;
    // Replaces the picture by a file's content; throws Error when unreadable.
    void LoadFromFile(const QString &path);

private:
    QString m_name;
    QImage m_image;
};

class SkinPictureSet {
public:
    int Count() const { return static_cast<int>(m_pictures.size()); }
    // By number (0 = first picture of the file); throws Error when out of range.
    SkinPicture &Item(int index);
    const SkinPicture &Item(int index) const;
    // By name, without regard to case; throws Error when there is none.
    SkinPicture &Item(const QString &name);
    int indexOf(const QString &name) const;

    // Registers a picture under a name, replacing one of the same name; returns
    // its number.
    int Add(const QString &name, const QImage &image);

    int HueShift() const { return m_hueShift; }
    void setHueShift(int degrees) { m_hueShift = degrees; }

    // The cut-out a picture reference names, or a null image when it names no
    // picture.
    QImage cut(int index, const QRect &source) const;

private:
    QList<SkinPicture> m_pictures;
    int m_hueShift = 0;
};

// The pixels all pictures of a skin may have together (a 4096 × 4096
// picture, or eight of a full-HD screen): decoding and turning them stays
// within a moment.
constexpr qint64 MaxSkinPixels = qint64(4096) * 4096;

// Why a picture cannot be taken when only left of those pixels are free.
QString tooManyPixels(qint64 left);

// Opens a file for reading as every file from outside is opened (shell's
// OutsideFile): without waiting, only when it is a regular file that is not
// empty (a pipe or a device named as a file would block or never end), and,
// where within is not empty, only when it lies in that folder, links
// resolved (a link in a skin's folder that leads out of it is not read).
// On failure *why says what the file is or what went wrong.
bool openRegularFile(const QString &path, const QString &within, QFile &file, QString *why);

// Decodes the picture device holds (in the given format, or any when empty);
// one of more than maxPixels pixels is refused before it is decoded. On
// failure the result is null and *why says why.
QImage decodeSkinPicture(QIODevice &device, qint64 maxPixels, QString *why, const QByteArray &format = {});

// Reads a picture file (a regular file, of at most MaxSkinPixels pixels).
// On failure *error says why.
bool readPictureFile(const QString &path, QImage &image, QString *error = nullptr);

// A picture made reachable to Qt style sheets as url(<the path returned>):
// a path in Qt's resources, held in memory for the rest of the program, so
// Qt never opens a file for it. The same picture gives the same path; empty
// when Qt does not take it.
QString stylePicturePath(const QImage &image);

// Qt decodes a style sheet's picture anew for every widget and state that
// uses it unless it finds it in its pixmap cache, whose default size holds
// no large picture: a 4096 × 4000 border image on a window's buttons would
// be decoded, and kept, once per button (seconds each, gigabytes in all).
// Called on the GUI thread before a style naming skin pictures is set: the
// cache is made large enough to keep every style picture of the program
// once, so each is decoded once and shared by every widget.
void keepStylePicturesCached();

// Turns every pixel's hue by the given degrees (greys stay as they are).
QImage shiftHue(const QImage &image, int degrees);

} // namespace tvl::skin
