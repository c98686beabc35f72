#pragma once
// Vaultpacker, the database compaction job: compacts the station's databases
// (the library database and the tree, temp, cue-image and index databases of
// the data folder), each only when its file grew by more than 10 MiB since
// its last compaction. A database is compacted in place, with SQLite's own
// means under its own locks, so it stays the file every program has open,
// with its owner, group, mode and attributes; a failure at any step loses
// nothing, and a database that cannot be compacted (no room for it, in use)
// is tried again later in the run, the reason in the job log. A compaction
// that committed counts as done also while a reader keeps its pages in the
// log, so the next run does not compact it again. Before the first
// database it waits, for a bounded time that the job log shows, until the
// jobs that hold the station database (Branchsync, Soundexer) have ended on
// this data folder: the exit run starts them just before it. Started
// without a number it registers itself in the job file and ends.
//
// One run per data folder: main() holds the program's single-instance lock
// for the whole run. A failure is reported with the system's reason.
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobFile.h"
#include "platform/gxmessage/GXMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>

namespace tvl {

class Vaultpacker : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kGrowthLimit = 10485760; // 10 MiB

    struct Options {
        int firstTickMs = 5000;            // Timer1 after the start
        int retryMs = 5000;                // Timer1 after a failed slot
        int holderWaitMs = 30 * 60 * 1000; // longest wait for the jobs holding the database
        int holderPollMs = 1000;           // how often it looks whether they ended
    };
    struct Slot {
        QString path;
        QString state;  // "0" at start, "OK" when done, else the failures so far
        QString key;    // key in the job file's Vaultpacker.Size and .Time
        QString reason; // why the last try failed
    };

    Vaultpacker(ProgramContext &context, Options options, QObject *parent = nullptr);
    explicit Vaultpacker(ProgramContext &context, QObject *parent = nullptr)
        : Vaultpacker(context, Options{}, parent)
    {
    }

    // The start with the program's arguments. False for a registration run
    // (the job is registered and the program ends); true when the work runs
    // and finished() will follow. The caller holds the program's
    // single-instance lock on the data folder.
    bool start(const QStringList &arguments);
    // Why the registration could not be written; empty when it was.
    QString registerJob();

    qint32 MessageHandle() const { return m_message.MessageHandle(); }
    const std::array<Slot, 11> &compactionTable() const { return m_slots; }
    // What the run did, once it has ended (or the registration).
    const JobDone &done() const { return m_done; }

signals:
    void finished();

private:
    void fillSlots();
    void tick();
    // One look at the jobs that hold the station database, on every tick
    // until the wait for them is over: the first look that finds one running
    // logs the wait and starts its clock, the look that finds the bound
    // reached logs that they still run. True once the wait is over (none
    // runs, or the bound is reached).
    bool pollDatabaseHolders();
    void log(const QString &action, const QString &detail, const QString &error, qint32 number);
    // One slot; false when it failed (its failure count went up).
    bool CompressEntry(int slot);
    void finalReport();

    ProgramContext &m_context;
    Options m_options;
    JobFile m_jobFile;
    gxmessage::GXMessage m_message; // GXMessage1
    QTimer m_timer;                 // Timer1
    qint32 m_schedulerHandle = 0;
    std::array<Slot, 11> m_slots;
    int m_cursor = 0;
    bool m_holderWaitOver = false;
    int m_compacted = 0;
    JobDone m_done;
    QElapsedTimer m_waiting; // since the first look found a holder running
};

} // namespace tvl
