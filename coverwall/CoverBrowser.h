#pragma once
// The cover browser without its window: start-up state, zoom and sort, the
// hover texts, the announcement of a clicked album to the library program
// and the selection of an entry named by a later start or a message. The
// window (frmArtgallery) shows what this raises and forwards its events.
#include "coverwall/CoverGrid.h"
#include "coverwall/CoverItems.h"
#include "coverwall/ThumbnailCache.h"
#include "platform/gxmessage/GXMessage.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tvl {

class ProgramContext;

struct HoverTexts {
    QString interpret;
    QString album;
    QString count;
};

class CoverBrowser : public QObject {
    Q_OBJECT
public:
    // Text message: the album to select (to Artgallery) or the album clicked
    // (to the library program).
    static constexpr qint32 MsgSelectAlbum = 3077;

    explicit CoverBrowser(ProgramContext &context, QObject *parent = nullptr);
    ~CoverBrowser() override;

    // The start steps that need no window: the catalogue, the text to select
    // after the first fill, the zoom values, the library program as message
    // target and the published handle "MessageHandle.Artgallery".
    // Empty, or why the start cannot go on (the language file cannot be read).
    QString start(const QString &commandLine);

    // Registers the catalogue into the program's own.
    static QString registerCatalogue(ProgramContext &context);

    // The per-program value as decimal text of its leading whole number
    // (halves to even); the default when it is missing or empty, or when its
    // number does not fit a size: beyond 32 bits or below 1 (a text without
    // a number reads as 0).
    static QString GetProgramSettingNumber(const QString &name, qint32 defaultValue);
    void readZoomSettings();
    void SetZoomLevel(int index);
    // A click on a skin object of the window, by its name.
    void skinButtonClick(const QString &objectName);

    // The size timer's tick: nothing while the left mouse button is down;
    // otherwise the grid is filled (when its column count changed). True when
    // the timer is to stop.
    bool sizeTimerTick(bool leftButtonDown);
    void FillGrid(bool bForce) { m_grid.FillGrid(bForce); }

    // Texts for the cell under the mouse; none when it is the cell of the last
    // update, a header or an empty cell.
    std::optional<HoverTexts> hover(int row, int col);
    // A click on a cell: announces its album to the library program. False
    // when the cell holds no cover.
    bool clickCell(int row, int col);
    // The caption becomes the trimmed text; the entry it names is scrolled to
    // the top-left corner (after the fill when one is under way).
    void SelectCover(const QString &text);

    CoverItems &items() { return m_items; }
    CoverGrid &grid() { return m_grid; }
    ThumbnailCache &thumbnails() { return m_thumbnails; }
    gxmessage::GXMessage &message() { return m_message; }

    qint32 lZoomPix = 150;
    qint32 lZoomTag = 10; // tag text size; only stored
    qint32 lLastZoomPix = 150;
    qint32 lThumbSize = 150;
    qint32 lMaxThumbFactor = 3;
    qint32 lRowHeight = 160;
    qint32 lColWidth = 160;
    QString sPendingSelect;
    qint32 lLastMouseRow = 0;
    qint32 lLastMouseCol = 0;

signals:
    // lColWidth / lRowHeight changed: the grid's minimum sizes follow.
    void sizesChanged();
    void captionChanged(const QString &caption);
    void scrollToCell(int row, int col);
    // A message asked for the window to come to the front.
    void raiseRequested();
    // A cover cannot be shown: the file and why, for the window's info bar.
    void coverUnreadable(const QString &text);

private:
    void applySizes();
    void onTextReceived(qint32 message, qint32 value, const QString &text);
    void onFillFinished();

    ProgramContext &m_context;
    CoverItems m_items;
    CoverGrid m_grid;
    ThumbnailCache m_thumbnails;
    gxmessage::GXMessage m_message;
    QString m_selectAfterFill;
};

} // namespace tvl
