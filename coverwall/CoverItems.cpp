/*
 * Keeps the cover cells of one grid fill in a hash keyed by row and column. findCoverItem makes
 * one cell current for isCover() and Cover() to read. findByName searches every cell by picture or
 * album name. removeAllItems empties the hash before each fill.
 */
#include "coverwall/CoverItems.h"

#include <QDir>
#include <QFileInfo>

namespace tvl {

CoverItems::CoverItems(const QString &imagePath) : imagePath(imagePath) {}

void CoverItems::removeAllItems()
{
    m_items.clear();
    m_current = CoverItem();
    m_found = false;
}

void CoverItems::addCoverItem(qint32 itemRow, qint32 itemCol, const QString &itemAlbum,
                              const QString &itemInterpret, qint32 itemCount, const QString &filename)
{
    const qint64 k = key(itemRow, itemCol);
    // A cell that is already taken keeps its first item.
    if (m_items.contains(k))
        return;
    CoverItem item;
    item.Row = itemRow;
    item.Col = itemCol;
    item.Album = itemAlbum;
    item.Interpret = itemInterpret;
    item.TitleCount = itemCount;
    item.imageFileName = filename;
    item.imageFilePath = imagePath + filename;
    m_items.insert(k, item);
}

void CoverItems::findCoverItem(qint32 itemRow, qint32 itemCol)
{
    const auto it = m_items.constFind(key(itemRow, itemCol));
    m_found = it != m_items.constEnd();
    // A miss leaves an empty item current, so Cover() never shows the previous cell.
    m_current = m_found ? *it : CoverItem();
}

void CoverItems::createThumbPath(qint32 zoomPix)
{
    // For example, imagePath "…/Image/" and zoom 150 give "…/Image/thumb_150/".
    thumbPath = imagePath + QStringLiteral("thumb_") + QString::number(zoomPix) + QLatin1Char('/');
    if (!QFileInfo(thumbPath).isDir())
        QDir().mkpath(thumbPath);
}

std::optional<std::pair<int, int>> CoverItems::findByName(const QString &text) const
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    // The text as a picture name: "Foo.png" becomes "Foo.jpg".
    const QString asPicture = QFileInfo(wanted).completeBaseName() + QStringLiteral(".jpg");
    std::optional<std::pair<int, int>> best;
    for (const CoverItem &item : m_items) {
        const bool match = item.imageFileName.compare(wanted, Qt::CaseInsensitive) == 0 ||
                           item.imageFileName.compare(asPicture, Qt::CaseInsensitive) == 0 ||
                           item.Album.compare(wanted, Qt::CaseInsensitive) == 0;
        // The hash has no order, so the lowest row wins, then the lowest column.
        if (match && (!best || std::pair(item.Row, item.Col) < *best))
            best = std::pair(item.Row, item.Col);
    }
    return best;
}

} // namespace tvl
