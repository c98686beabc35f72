#pragma once
// The commit window: a progress bar while the staged rows go into the
// library. The work runs once, when the window first shows.
#include <QDialog>

class QProgressBar;

namespace tvl {

class IntakeCommit;
class ProgramContext;
namespace skin {
class Skin;
}

class frmProgressImport : public QDialog {
    Q_OBJECT
public:
    frmProgressImport(ProgramContext &context, IntakeCommit &commit, QWidget *owner = nullptr);

    QProgressBar *ProgressBar1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void runCommit();

    IntakeCommit &m_commit;
    skin::Skin *Skin1 = nullptr;
    bool m_started = false;
};

} // namespace tvl
