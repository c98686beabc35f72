/*
 * Shows a bare progress bar while IntakeCommit::run does the work, then closes itself. The run is
 * started from showEvent through a zero timer, and m_started limits it to one run per window. run
 * reports the maximum and then the values as they come, and accept ends the caller's exec once run
 * returns.
 */
#include "importer/frmProgressImport.h"

#include "foundation/ProgramContext.h"
#include "importer/IntakeCommit.h"
#include "importer/ToolsSkin.h"
#include "platform/skin/Skin.h"

#include <QCoreApplication>
#include <QProgressBar>
#include <QTimer>

namespace tvl {

frmProgressImport::frmProgressImport(ProgramContext &context, IntakeCommit &commit, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint), m_commit(commit)
{
    setObjectName(QStringLiteral("frmProgressImport"));
    setWindowTitle(QStringLiteral("Datenbank wird aktualisiert, bitte warten"));
    Skin1 = new skin::Skin(this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(12, 16, 376, 22);
    ProgressBar1->setTextVisible(false);
    ApplyToolsSkin(this, *Skin1, context);
    setFixedSize(400, 54);
}

void frmProgressImport::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Once per window, however often it becomes active again.
    if (!m_started) {
        m_started = true;
        // The zero timer lets showEvent return and the window appear before the blocking run
        // begins.
        QTimer::singleShot(0, this, &frmProgressImport::runCommit);
    }
}

void frmProgressImport::runCommit()
{
    m_commit.run([this](int max) { ProgressBar1->setMaximum(max); },
                 [this](int value) {
                     // The bar repaints but user input is not handled, so the user cannot act
                     // during the commit.
                     ProgressBar1->setValue(value);
                     // Repaint only; no user input while the library changes.
                     QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                 });
    accept();
}

} // namespace tvl
