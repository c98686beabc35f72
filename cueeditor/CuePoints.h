#pragma once
// The cue-point list's widget: caption, a toolbar of three skin icons and
// the grid of the model's rows; it forwards clicks, double clicks, edit
// requests and the dialog button to the model.
#include "cueeditor/CuePointsModel.h"
#include "cueeditor/PictureLoader.h"

#include <QWidget>

class QLabel;

namespace tvl {

namespace widgets {
class ImageList;
class Toolbar;
class VSFlexGrid;
} // namespace widgets

class CuePoints : public QWidget {
    Q_OBJECT
public:
    CuePoints(TVLMessageBus &bus, CuePointDialog &dialog, QWidget *parent = nullptr);

    CuePointsModel &model() { return m_model; }
    widgets::VSFlexGrid *FG() const { return m_grid; }
    widgets::Toolbar *Toolbar1() const { return m_toolbar; }

    // Skin and catalogue for the toolbar the bus message "create.toolbar" builds.
    void setIconSource(skin::Skin *skin, ConfigObjects *catalogue);
    void CreateToolbar();

private:
    void showRows();
    void syncCurrent();

    CuePointsModel m_model;
    CuePointDialog &m_dialog;
    QLabel *m_caption = nullptr;
    widgets::Toolbar *m_toolbar = nullptr;
    widgets::ImageList *m_images = nullptr;
    widgets::VSFlexGrid *m_grid = nullptr;
    PictureLoader m_loader;
    bool m_toolbarMade = false;
};

} // namespace tvl
