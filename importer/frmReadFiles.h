#pragma once
// The import window: shows the scan's progress and forwards the user's input
// to its controller.
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tvl {

class ProgramContext;
class ReadFilesController;
namespace skin {
class Skin;
class SkinLabel;
} // namespace skin

class frmReadFiles : public QWidget {
    Q_OBJECT
public:
    frmReadFiles(ProgramContext &context, ReadFilesController &controller, QWidget *parent = nullptr);

    QGroupBox *frDateien = nullptr;
    QCheckBox *chDateiVerschoben = nullptr;
    QCheckBox *chDateiDoppelt = nullptr;
    QGroupBox *Frame3 = nullptr;
    QLineEdit *TextPath = nullptr;
    QLineEdit *TextDatei = nullptr;
    skin::SkinLabel *SkinLabel1 = nullptr;
    QLineEdit *TextNeu = nullptr;
    skin::SkinLabel *SkinLabel2 = nullptr;
    QLineEdit *TextTotal = nullptr;
    QPushButton *cmdStart = nullptr;
    QPushButton *cmdAbbruch = nullptr;
    QGroupBox *ID3Frame = nullptr; // never shown: the tag choice option group
    QRadioButton *ID3Option[5] = {};

    // Shows the controller's counters and texts.
    void refreshDisplay();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ReadFilesController &m_controller;
    skin::Skin *Skin1 = nullptr;
    bool m_closingByProgram = false;
};

} // namespace tvl
