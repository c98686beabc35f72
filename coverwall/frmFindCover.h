#pragma once
// The dialog that searches the library's audio files for cover pictures: a
// progress bar, "Start" and "Abbruch". The walk itself is CoverSearch's; the
// dialog closes when it ends or is cancelled.
#include "coverwall/CoverSearch.h"
#include "platform/skin/Skin.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tvl {

class ProgramContext;

class frmFindCover : public QDialog {
    Q_OBJECT
public:
    explicit frmFindCover(ProgramContext &context, QWidget *parent = nullptr);
    ~frmFindCover() override;

    CoverSearch &search() { return m_search; }
    QPushButton *startButton() const { return cmdStart; }
    QPushButton *cancelButton() const { return cmdAbbruch; }
    QProgressBar *progressBar() const { return ProgressBar1; }

private:
    CoverSearch m_search;
    skin::Skin Skin1;
    QLabel *labFindCover;
    QProgressBar *ProgressBar1;
    QPushButton *cmdStart;
    QPushButton *cmdAbbruch;
};

} // namespace tvl
