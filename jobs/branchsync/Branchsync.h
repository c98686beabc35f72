#pragma once
// Branchsync, the archive-tree refresh job: rebuilds the trees the station's
// library program queued in ChangeTree (through V_TREE_CHANGE), then the
// value lists and the import-date tree, and tells the library program or the
// scheduler. Started with 1 by the importer (every queued tree, report to the
// library program), with the scheduler's handle by the scheduler, and
// without a number it registers itself in the job file.
//
// The queue is drained from a snapshot taken at the start, so a change
// queued during the refresh waits for the next run; a tree whose rebuild
// fails stays queued, the others go on, and the job log names the failure.
// From its start to its end a run holds its run mark on the data folder, so
// the compaction job can wait until it has ended.
#include "foundation/ProgramContext.h"
#include "foundation/RunMark.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobFile.h"
#include "jobs/RefreshDB.h"
#include "platform/gxmessage/GXMessage.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace tvl {

class Branchsync : public QObject {
    Q_OBJECT
public:
    struct Options {
        int tickMs = 1000; // Timer1 and Timer2
    };

    Branchsync(ProgramContext &context, Options options, QObject *parent = nullptr);

    // False for a registration run; true when a tick and finished() follow.
    bool start(const QStringList &arguments);
    // Why the registration could not be written; empty when it was.
    QString registerJob();

    // The refresh; the trees whose rebuild failed, with the reason.
    QStringList refresh();
    qint32 MessageHandle() const { return m_message.MessageHandle(); }
    // What the run did, once it has ended (or the registration).
    const JobDone &done() const { return m_done; }
    // Test seam: runs before each tree's rebuild (it may throw to make it fail).
    void setBeforeTree(std::function<void(const QString &tree)> hook) { m_beforeTree = std::move(hook); }

signals:
    void finished();

private:
    void schedulerTick(); // Timer1
    void importerTick();  // Timer2
    void NotifyTreeChanged(const QString &treeName);
    void rebuildTree(RefreshDB &builder, const QString &treeName, qint32 typ);
    void report(const QString &tree, const std::exception &failure);
    void finish();
    void noteDone(const QStringList &failed);

    ProgramContext &m_context;
    Options m_options;
    JobFile m_jobFile;
    gxmessage::GXMessage m_message; // GXMessage1
    QTimer m_timer1, m_timer2;
    qint32 m_startMode = 0;
    qint32 m_target = 0;
    std::function<void(const QString &)> m_beforeTree;
    std::unique_ptr<RunMark> m_runMark; // while a work run lasts
    int m_treesRebuilt = 0;
    JobDone m_done;
};

} // namespace tvl
