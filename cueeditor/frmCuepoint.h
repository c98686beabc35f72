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

namespace gxmessage {
class GXMessage;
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

// Shows frmCuepoint modally for the cue-point list. The window's messages
// wait while it is open, so none changes the track the dialog writes into.
class CuePointDialogBox : public CuePointDialog {
public:
    CuePointDialogBox(const QString &skinFile, gxmessage::GXMessage &messages, QWidget *parent)
        : m_skinFile(skinFile), m_messages(messages), m_parent(parent)
    {
    }
    void editCuePoint(CuePoint &cue) override;

private:
    QString m_skinFile;
    gxmessage::GXMessage &m_messages;
    QWidget *m_parent;
};

} // namespace tvl
