#pragma once
// The cover cells of the grid, found by their row and column.
#include "coverwall/CoverItem.h"

#include <QHash>
#include <QString>

#include <optional>
#include <utility>

namespace tvl {

class CoverItems {
public:
    // imagePath: the cover folder ("<data folder>/Image/").
    explicit CoverItems(const QString &imagePath);

    QString imagePath;
    QString thumbPath; // thumbnail folder of the current size; set by createThumbPath

    void removeAllItems();
    // A second item at the same cell is not added.
    void addCoverItem(qint32 itemRow, qint32 itemCol, const QString &itemAlbum, const QString &itemInterpret,
                      qint32 itemCount, const QString &filename);
    // Makes the item at the cell current; isCover() tells whether there was one.
    void findCoverItem(qint32 itemRow, qint32 itemCol);
    bool isCover() const { return m_found; }
    const CoverItem &Cover() const { return m_current; }

    // thumbPath := imagePath + "thumb_" + zoomPix + "/"; the folder is made when missing.
    void createThumbPath(qint32 zoomPix);

    int count() const { return int(m_items.size()); }
    // The first cell (in row, then column order) whose picture file name, its
    // base name or its album name equals the text (letter case ignored).
    std::optional<std::pair<int, int>> findByName(const QString &text) const;

private:
    static qint64 key(qint32 row, qint32 col) { return (qint64(row) << 32) | quint32(col); }

    QHash<qint64, CoverItem> m_items;
    CoverItem m_current;
    bool m_found = false;
};

} // namespace tvl
