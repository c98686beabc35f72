#pragma once
// The beat finder panel: a skinned top area with the skin's buttons, the
// settings grid with the found tempos, and the tap button "BPM - Trigger".
// It shows BPMPanelModel and forwards every input to it.
#include "beatfinder/BPMPanelModel.h"
#include "platform/skin/Skin.h"

#include <QWidget>

class QPushButton;

namespace tvl {

namespace widgets {
class ElasticOne;
class VSFlexGrid;
} // namespace widgets

class BPMPanel : public QWidget {
    Q_OBJECT
public:
    BPMPanel(BPMPanelModel &model, QWidget *parent = nullptr);

    // Loads the skin file, skins the top area with the skin form
    // "Pulsemeter", lays the panel out and fills the grid. Throws when the
    // skin file cannot be read or has no such form.
    void InitSkin(const QString &sFileName);
    // The child control of that name; throws when there is none.
    QObject *GetObjectByName(const QString &sName) const;

    widgets::VSFlexGrid *grid() const { return FG; }
    QPushButton *tapButton() const { return cmdBPM; }
    skin::Skin &skin() { return Skin1; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPanel();
    void showRows();
    void showRow(int row);

    BPMPanelModel &m_model;
    skin::Skin Skin1;
    widgets::ElasticOne *ElasticOne1;
    widgets::VSFlexGrid *FG;
    QPushButton *cmdBPM;
};

} // namespace tvl
