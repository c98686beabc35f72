#pragma once
// The modal dialog "Eigenschaften" of one cue point; the model holds what it
// shows and writes the cue point on "OK".
#include "cueeditor/CuePointsModel.h"
#include "cueeditor/CuepointDialogModel.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QScrollBar;

namespace tvl {

namespace skin {
class Skin;
}

class frmCuepoint : public QDialog {
    Q_OBJECT
public:
    frmCuepoint(const QString &skinFile, QWidget *parent = nullptr);
    void SetCuePointData(CuePoint &ccPoint);
    CuepointDialogModel &model() { return m_model; }

private:
    void showModel();

    CuepointDialogModel m_model;
    QLineEdit *txtName = nullptr;
    QComboBox *cbTyp = nullptr;
    QComboBox *cbKeyID = nullptr;
    QLineEdit *txtLoop = nullptr;
    QScrollBar *hsLoop = nullptr;
    bool m_showing = false;
};

// Shows frmCuepoint modally for the cue-point list.
class CuePointDialogBox : public CuePointDialog {
public:
    CuePointDialogBox(const QString &skinFile, QWidget *parent) : m_skinFile(skinFile), m_parent(parent) {}
    void editCuePoint(CuePoint &cue) override;

private:
    QString m_skinFile;
    QWidget *m_parent;
};

} // namespace tvl
