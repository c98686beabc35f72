#pragma once
// What the commit window does when it becomes active, without the window:
// commit the staged rows, ask about the duplicate log when duplicates
// occurred, and start Branchsync with the argument 1 to rebuild the archive
// tree.
#include <QString>
#include <functional>

namespace tvl {

class ImporterDialogs;
class ProgramContext;
struct IntakeSession;

class IntakeCommit {
public:
    IntakeCommit(ProgramContext &context, IntakeSession &session, ImporterDialogs &dialogs);

    // False when nothing was staged (nothing is done then). Runs at most once
    // per instance, however often the window becomes active.
    bool run(const std::function<void(int)> &setMax = {}, const std::function<void(int)> &setValue = {});
    bool hasRun() const { return m_ran; }
    QString lastError() const { return m_error; }

private:
    ProgramContext &m_context;
    IntakeSession &m_session;
    ImporterDialogs &m_dialogs;
    bool m_ran = false;
    QString m_error;
};

} // namespace tvl
