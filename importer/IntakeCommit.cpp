#include "importer/IntakeCommit.h"

#include "foundation/ProgramContext.h"
#include "foundation/SiblingProgram.h"
#include "importer/ImporterDialogs.h"
#include "importer/IntakeSession.h"
#include "importer/Mp3Intake.h"
#include "platform/shell/Shell.h"

namespace tvl {

IntakeCommit::IntakeCommit(ProgramContext &context, IntakeSession &session, ImporterDialogs &dialogs)
    : m_context(context), m_session(session), m_dialogs(dialogs)
{
}

bool IntakeCommit::run(const std::function<void(int)> &setMax, const std::function<void(int)> &setValue)
{
    if (m_ran || m_session.StagedCount == 0)
        return false;
    m_ran = true;
    GlobalValues &settings = m_context.settings();
    Mp3Intake intake;
    intake.setDBName(settings.DbName);
    intake.iDateienLoeschen = DuplicateSwitch(m_context, QStringLiteral("DateiDoppelt"));
    intake.iDateienVerschieben = DuplicateSwitch(m_context, QStringLiteral("DateiVerschoben"));
    intake.LogFileName = m_session.LogFileName;
    intake.FilesStaged = &m_session.FilesStaged;
    intake.DataPath = m_context.dataPath();
    if (intake.ImportBereich(setMax, setValue, &m_error)) {
        if (intake.duplicates() > 0 &&
            m_dialogs.ShowMessageBox(intake.summary(), 4, QStringLiteral("Tavolier")) == ImporterDialogs::Ja)
            shell::openForUser(intake.LogFileName);
    } else {
        // The rows not copied stay staged and are offered by the next run.
        m_dialogs.ShowMessageBox(
            QStringLiteral("Die Datenbank konnte nicht vollständig aktualisiert werden:\n") + m_error, 0,
            QStringLiteral("Tavolier"));
    }
    // The archive tree is rebuilt by its job; a failure to start it is no
    // reason to stop here.
    startSiblingProgram(QStringLiteral("Branchsync"), {QStringLiteral("1")});
    return true;
}

} // namespace tvl
