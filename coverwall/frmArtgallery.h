#pragma once
// The cover browser's window: the skinned tool and info bars around the cover
// grid. It shows what CoverBrowser raises and forwards the grid's, the skin's
// and the timer's events to it; the thumbnails are painted from the
// browser's thumbnail cache as they arrive.
#include "platform/skin/Skin.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace tvl {

class CoverBrowser;
class ProgramContext;

namespace widgets {
class ElasticOne;
class VSFlexGrid;
} // namespace widgets

class frmArtgallery : public QWidget {
    Q_OBJECT
public:
    frmArtgallery(ProgramContext &context, CoverBrowser &browser, QWidget *parent = nullptr);
    ~frmArtgallery() override;

    widgets::VSFlexGrid *grid() const { return fg; }
    skin::Skin &skin() { return Skin1; }
    skin::SkinObject *skinForm() const { return m_skinForm; }
    // The text a skin text object shows ("" when there is none).
    QString skinText(const QString &objectName) const;

    // Colours read from the skin at start (Windows colour values).
    quint32 lSelectColor = 0x0000FF;
    quint32 lTagColor = 0x0000FF;
    quint32 lHeaderBackColor = 0x141414;
    quint32 lHeaderTextColor = 0xFFFFFF;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadSkin();
    void readSkinColors();
    void SetButtonToolTips();
    void layoutGrid();
    int gridWidth() const;

    void onGridCleared(int cols);
    void onRowsAppended(int first, int last);
    void onSizesChanged();
    void fgOwnerDrawCell(QPainter *painter, int row, int col, const QRect &bounds, bool &done);
    void fgMouseMove();
    void fgCellClick();
    void timerSizeFormTick();

    ProgramContext &m_context;
    CoverBrowser &m_browser;
    skin::Skin Skin1;
    skin::SkinObject *m_skinForm = nullptr;
    widgets::ElasticOne *ElasticOne1;
    widgets::VSFlexGrid *fg;
    QTimer TimerSizeForm; // deferred fill after start and after resizing
    QColor m_cellBack;
    int m_topBar = 0;
    int m_bottomBar = 0;
};

} // namespace tvl
