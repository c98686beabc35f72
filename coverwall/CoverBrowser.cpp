/*
 * Ties the grid, the cover cells and the thumbnail cache to the zoom and sort program values, and
 * exchanges text messages with the library program. start() reads the settings and publishes the
 * message handle. The first size timer tick after it fills the grid and selects the entry named on
 * the command line. Zoom and sort clicks save their value, apply the cell sizes and force a
 * refill. A select request that arrives while the grid is still filling is kept and tried again
 * when fillFinished fires.
 */
#include "coverwall/CoverBrowser.h"

#include "catalogue/TavolierConfiguration.h"
#include "foundation/IsMsgWindow.h"
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "platform/shell/FileNames.h"
#include "platform/vbrt/Conversion.h"

#include <QDebug>

namespace tvl {

namespace {

// The zoom table: index -> thumbnail size and tag size.
struct ZoomStep {
    qint32 pix;
    qint32 tag;
};
// SetZoomLevel indexes this table: index 1 gives 64-pixel thumbnails and index 5 gives 300.
constexpr ZoomStep kZoomTable[] = {{32, 8}, {64, 10}, {100, 10}, {150, 15}, {200, 15}, {300, 15}};

} // namespace

CoverBrowser::CoverBrowser(ProgramContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_items(context.dataPath() + QStringLiteral("/Image/")),
      m_grid(context, m_items)
{
    // Incoming text messages reach onTextReceived, which acts only on MsgSelectAlbum.
    connect(&m_message, &gxmessage::GXMessage::TextReceived, this, &CoverBrowser::onTextReceived);
    // Showing the same album again changes nothing: a request right behind
    // an equal one is shown once.
    m_message.setMergeableMessages({MsgSelectAlbum});
    connect(&m_grid, &CoverGrid::fillFinished, this, &CoverBrowser::onFillFinished);
    // Each time the grid is emptied, the thumbnail cache starts over with it.
    connect(&m_grid, &CoverGrid::gridCleared, &m_thumbnails, &ThumbnailCache::startOver);
    connect(&m_thumbnails, &ThumbnailCache::coverFailed, this,
            [this](const QString &file, const QString &error) {
                const QString text = QStringLiteral("Das Cover %1 kann nicht gezeigt werden: %2")
                                         .arg(shell::escapedText(file), error);
                qWarning().noquote() << "Artgallery:" << text;
                emit coverUnreadable(text);
            });
    // Pushes the default sizes (150-pixel thumbnails in 160-pixel cells) to the grid and the cache
    // before any settings are read.
    applySizes();
}

CoverBrowser::~CoverBrowser() = default;

QString CoverBrowser::start(const QString &commandLine)
{
    // On a catalogue failure nothing else is set: no pending selection, no zoom values and no
    // message target.
    if (QString failure = registerCatalogue(m_context); !failure.isEmpty())
        return failure;
    // Consumed by the first sizeTimerTick that is not blocked by a held mouse button, after that
    // tick's fill.
    sPendingSelect = commandLine;
    readZoomSettings();
    GlobalValues &settings = m_context.settings();
    // Messages go to the library program's handle, and the program publishes its own handle so the
    // library can reach it.
    m_message.SetTarget(settings.MessageHandleDB);
    settings.PublishMessageHandle(QStringLiteral("Global"), QStringLiteral("MessageHandle.Artgallery"),
                                  m_message.MessageHandle());
    return {};
}

QString CoverBrowser::registerCatalogue(ProgramContext &context)
{
    return RegisterCatalogue(context.catalogue());
}

QString CoverBrowser::GetProgramSettingNumber(const QString &name, qint32 defaultValue)
{
    // A missing value becomes the default's text, so the default also goes through the range check
    // below.
    QString text = GetProgramSetting(name, QString());
    if (text.isEmpty())
        text = QString::number(defaultValue);
    // Both values are sizes: a number that does not fit one (beyond 32 bits,
    // below 1; a text without a number reads as 0) gives the default, so no
    // stored value can stop the program or hide its cells.
    return QString::number(vbrt::SettingLong(vbrt::Val(text), defaultValue, 1));
}

void CoverBrowser::readZoomSettings()
{
    lZoomPix = GetProgramSettingNumber(QStringLiteral("ZoomPix"), 150).toInt();
    lLastZoomPix = lZoomPix;
    lZoomTag = GetProgramSettingNumber(QStringLiteral("ZoomTag"), 10).toInt();
    if (lZoomPix > 300)
        lZoomPix = 150;
    lMaxThumbFactor = 3;
    applySizes();
}

void CoverBrowser::applySizes()
{
    // Every size comes from lZoomPix; for example, 150 gives 160-pixel rows and columns and
    // thumbnails under "Image/thumb_150/".
    lThumbSize = lZoomPix;
    lRowHeight = lZoomPix + 10;
    lColWidth = lZoomPix + 10;
    m_grid.setColWidth(lColWidth);
    m_grid.setRowHeight(lRowHeight);
    // The thumbnail folder is set before configure() so that the cache receives the folder of the
    // new size.
    m_items.createThumbPath(lZoomPix);
    m_thumbnails.configure(m_items.imagePath, m_items.thumbPath, lThumbSize, lMaxThumbFactor);
    emit sizesChanged();
}

void CoverBrowser::SetZoomLevel(int index)
{
    // Indexes 0 to 2 take the tag size from the table, and every other index, including an
    // out-of-range one, uses 15. An out-of-range index leaves lZoomPix unchanged.
    lZoomTag = 15;
    if (index >= 0 && index < int(std::size(kZoomTable))) {
        lZoomPix = kZoomTable[index].pix;
        if (index <= 2)
            lZoomTag = kZoomTable[index].tag;
    }
    // When the pixel size does not change, nothing is saved, resized or refilled.
    if (lZoomPix == lLastZoomPix)
        return;
    lLastZoomPix = lZoomPix;
    SaveProgramSetting(QStringLiteral("ZoomPix"), QString::number(lZoomPix));
    SaveProgramSetting(QStringLiteral("ZoomTag"), QString::number(lZoomTag));
    applySizes();
    // The refill is forced because a new cell size may leave the column count the same as before.
    m_grid.FillGrid(true);
}

void CoverBrowser::skinButtonClick(const QString &objectName)
{
    // Lowercased, so skin object names match regardless of letter case.
    const QString name = objectName.toLower();
    if (name == QLatin1String("button.zoom.klein")) {
        SetZoomLevel(1);
    } else if (name == QLatin1String("button.zoom.mittel")) {
        SetZoomLevel(3);
    } else if (name == QLatin1String("button.zoom.gross")) {
        SetZoomLevel(5);
    } else if (name == QLatin1String("button.sort.interpret") || name == QLatin1String("button.sort.album")) {
        // Stores the part after "button.sort.", which is "interpret" or "album".
        SaveProgramSetting(QStringLiteral("sort"), name.mid(int(qstrlen("button.sort."))));
        m_grid.FillGrid(true);
    } else if (name == QLatin1String("button.klammern")) {
        // Each click adds 50 pixels without using the zoom table. lLastZoomPix follows so that a
        // later SetZoomLevel compares against this size.
        lZoomPix += 50;
        lLastZoomPix = lZoomPix;
        SaveProgramSetting(QStringLiteral("ZoomPix"), QString::number(lZoomPix));
        applySizes();
        m_grid.FillGrid(true);
    }
}

bool CoverBrowser::sizeTimerTick(bool leftButtonDown)
{
    if (leftButtonDown)
        return false;
    // An unforced fill rebuilds only when the column count differs from the last fill's.
    m_grid.FillGrid(false);
    if (!sPendingSelect.isEmpty()) {
        SelectCover(sPendingSelect);
        sPendingSelect.clear();
    }
    return true;
}

std::optional<HoverTexts> CoverBrowser::hover(int row, int col)
{
    if (row < 0 || col < 0)
        return std::nullopt;
    // Moving inside the same cell gives no new texts. The remembered cell is updated even when it
    // is empty, so coming back to a cover cell shows its texts again.
    if (row == lLastMouseRow && col == lLastMouseCol)
        return std::nullopt;
    m_items.findCoverItem(row, col);
    lLastMouseRow = row;
    lLastMouseCol = col;
    if (!m_items.isCover())
        return std::nullopt;
    const CoverItem &c = m_items.Cover();
    return HoverTexts{c.Interpret, c.Album, QString::number(c.TitleCount)};
}

bool CoverBrowser::clickCell(int row, int col)
{
    m_items.findCoverItem(row, col);
    if (!m_items.isCover())
        return false;
    GlobalValues &settings = m_context.settings();
    // The stored handle is checked before every announcement, so a restarted library program is
    // found again.
    if (!IsMsgWindow(settings.MessageHandleDB)) {
        // The library program may have started anew since: read its handle again.
        settings.Refresh();
        m_message.SetTarget(settings.MessageHandleDB);
    }
    m_message.SendText2(MsgSelectAlbum, 0, m_items.Cover().Album + QString(255, QLatin1Char(' ')));
    return true;
}

void CoverBrowser::SelectCover(const QString &text)
{
    emit captionChanged(text.trimmed());
    // A name that is not found is kept only while a fill runs; otherwise the request is dropped
    // after the caption changes.
    if (const auto cell = m_items.findByName(text)) {
        m_selectAfterFill.clear();
        emit scrollToCell(cell->first, cell->second);
    } else {
        // Still being filled: the entry may come with a later letter group.
        m_selectAfterFill = m_grid.isFilling() ? text : QString();
    }
}

void CoverBrowser::onFillFinished()
{
    if (m_selectAfterFill.isEmpty())
        return;
    const QString text = m_selectAfterFill;
    m_selectAfterFill.clear();
    // This second lookup is the last one: a name still missing after the fill is not searched for
    // again.
    if (const auto cell = m_items.findByName(text))
        emit scrollToCell(cell->first, cell->second);
}

void CoverBrowser::onTextReceived(qint32 message, qint32, const QString &text)
{
    if (message != MsgSelectAlbum)
        return;
    SelectCover(text);
    emit raiseRequested();
}

} // namespace tvl
