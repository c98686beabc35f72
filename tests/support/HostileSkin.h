#pragma once
// Skins as a careless or hostile hand may leave them, for the programs'
// tests: the default skin with one more picture, such as a polygon of a
// thousand points whose long edges run back and forth across its canvas
// and far beyond it (drawn as it stands, it keeps a program busy for the
// better part of a minute).
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tvl::test {

// The default skin file of the repository with picture added to its pictures.
inline QByteArray defaultSkinWith(const QJsonObject &picture)
{
    QFile file(sourcePath(QStringLiteral("resources/Skin/tavolier.skn")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject skin = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray pictures = skin.value(QLatin1String("pictures")).toArray();
    pictures.append(picture);
    skin.insert(QLatin1String("pictures"), pictures);
    return QJsonDocument(skin).toJson(QJsonDocument::Compact);
}

// A drawn picture "zigzag" of canvas × canvas pixels holding one filled
// polygon: its points alternate between the corners (32767, 32767),
// (-32767, -32767), (32767, -32767) and (-32767, 32767) of the coordinates'
// range, so every edge crosses the whole canvas.
inline QJsonObject zigzagPicture(int points = 1000, int canvas = 4000)
{
    QJsonArray coordinates;
    for (int i = 0; i < points; ++i) {
        const int x = i % 2 == 0 ? 32767 : -32767;
        coordinates.append(x);
        coordinates.append((i / 2) % 2 == 0 ? x : -x);
    }
    QJsonObject shape{{"shape", "polygon"}, {"fill", "#d04020"}};
    shape.insert(QLatin1String("points"), coordinates);
    return QJsonObject{
        {"name", "zigzag"}, {"width", canvas}, {"height", canvas}, {"shapes", QJsonArray{shape}}};
}

} // namespace tvl::test
