#pragma once
// Reads one skin file's JSON into a SkinDocument, keeping track of where in
// the file it is so every error names the place ("forms[2] \"Jingle.Panel\" /
// objects[0]"). What a skin may cost is bounded as it is read: its pictures
// together hold at most MaxSkinPixels pixels, its drawn shapes may take at
// most MaxDrawing steps of the rasteriser (see SkinCanvas), its forms hold a
// bounded number of objects and its style texts a bounded number of
// characters, so whatever a skin file holds, a program that reads it and
// puts its forms on its windows is ready within a moment; a skin beyond a
// bound is refused with that reason.
#include "platform/skin/SkinDocument.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <initializer_list>

class QIODevice;

namespace tvl::skin::detail {

class SkinParser {
public:
    // All drawn shapes of a skin together: a few tenths of a second. Each
    // shape takes at least ShapeSteps, whatever little it draws.
    static constexpr qint64 MaxDrawing = 150'000'000;
    static constexpr qint64 ShapeSteps = 10'000;
    // Forms, pictures and palette colours of a skin, each (names are looked
    // up among them as they are read); the default skin has 14, 3 and 18.
    static constexpr int MaxEntries = 256;
    // Objects of one form (a program may put it on a few dozen panels) and
    // of the whole skin; the default skin has 27 and 77.
    static constexpr int MaxFormObjects = 128;
    static constexpr int MaxObjects = 1024;
    // Characters of all style sheets and styles together (the default
    // skin's take some 7,000).
    static constexpr qsizetype MaxStyle = 64 * 1024;

    // baseDir: where picture files named by the skin are looked for.
    explicit SkinParser(const QString &baseDir) : m_baseDir(baseDir) {}

    // Throws Error naming what is wrong and where.
    SkinDocument run(const QJsonObject &root);

private:
    [[noreturn]] void fail(const QString &what) const;

    void checkKeys(const QJsonObject &object, std::initializer_list<const char *> allowed) const;
    QString text(const QJsonObject &object, const char *key, const QString &fallback = {}) const;
    int integer(const QJsonObject &object, const char *key, int fallback) const;
    bool flag(const QJsonObject &object, const char *key, bool fallback) const;
    QJsonArray list(const QJsonObject &object, const char *key) const;
    QString styleText(const QJsonValue &value, const char *key);
    QString substitute(const QString &style) const;
    // The style text with every file it names (url(...)) read here, as
    // picture files are, and named by its place in memory instead.
    QString styleFiles(const QString &style);
    // A picture file named relative to the skin's folder: what names it
    // ("picture file") goes into the errors.
    QImage readFilePicture(const QString &relative, const QString &what);
    QColor color(const QJsonValue &value, const char *key) const;
    QRect rect(const QJsonValue &value, const char *key) const;

    void readPalette(const QJsonObject &root);
    void readPicture(const QJsonObject &object, SkinPictureSet &pictures);
    // A picture file's or inline picture's content (what names it in an
    // error), within the pixels left.
    QImage decodePicture(QIODevice &device, const QString &what, const QByteArray &format = {});
    QImage drawShapes(const QJsonObject &object);
    std::unique_ptr<SkinObject> readForm(const QJsonObject &object);
    std::unique_ptr<SkinObject> readObject(const QJsonObject &object);
    void readChildren(const QJsonObject &object, SkinObject &parent);

    QString m_baseDir;
    QStringList m_where;
    QMap<QString, QString> m_palette;
    const SkinPictureSet *m_pictures = nullptr;
    qint64 m_pixelsLeft = MaxSkinPixels;
    qint64 m_drawingLeft = MaxDrawing;
    int m_formObjectsLeft = MaxFormObjects;
    int m_objectsLeft = MaxObjects;
    qsizetype m_styleLeft = MaxStyle;
};

} // namespace tvl::skin::detail
