#pragma once
// One cover cell of the grid: where it is and which album it shows.
#include <QString>

namespace tvl {

struct CoverItem {
    qint32 Col = 0;
    qint32 Row = 0;
    QString Interpret; // the album's artist, or the text for several artists
    QString Album;
    qint32 TitleCount = 0; // library rows counted for the album in its group
    QString imageFileName; // base name of the album's picture followed by ".jpg"
    QString imageFilePath; // imagePath followed by imageFileName
};

} // namespace tvl
