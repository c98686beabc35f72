#pragma once
// Changes of many files (SafeFile::commit(batch)) made durable together: the
// undo of every in-place change goes to one journal, synced once, before
// any file is touched; then the changes are written, all files are synced
// at once on a few threads (so the disk takes many in one go), the new files
// made beside are renamed into place and their folders synced once each.
// Nothing but the files written and their folders is ever synced.
//
// A file of the batch stays locked until its change is on the disk. Another
// writer of that file in this program has the batch synced first; one in
// another program waits. A writer of this program that must wait for
// another program's lock has every batch of this program synced first, so
// no program waits while holding a lock: two programs that commit the same
// files in opposite orders never wait for each other. A caller forgets an
// edit (a queue row, a flag) only once the outcome of its file says it is
// on the disk.
//
// Safe to use from several threads.
#include "platform/safewrite/FileChange.h"

#include <QList>
#include <QString>

#include <memory>

namespace tvl::safewrite {

class SafeFile;

class SyncBatch {
public:
    struct Outcome {
        quint64 key = 0;
        QString target;
        FileChange::Error error = FileChange::NoError;
        QString errorText;
        bool ok() const { return error == FileChange::NoError; }
    };

    // How long the batch keeps the journals its changes' undo goes to.
    enum class Journals {
        // Until no change of the batch uses them: a batch may live long
        // and idle.
        GoWhenIdle,
        // Until the batch goes: for a job that syncs again and again within
        // one run, where a journal per round would cost a file made and
        // removed each time. (A record counts only while its change is
        // under way, so the ended ones they keep are never applied.)
        Kept,
    };
    explicit SyncBatch(Journals journals = Journals::GoWhenIdle);
    // Waits for the changes handed over and makes them durable.
    ~SyncBatch();
    SyncBatch(const SyncBatch &) = delete;
    SyncBatch &operator=(const SyncBatch &) = delete;

    // Changes handed over and not yet on their way to the disk.
    qsizetype pending() const;
    // Starts making the pending changes durable on a thread of the batch,
    // unless a start waits already (which then takes them too): called
    // after every change, it keeps the disk busy without waiting for it.
    void flush();
    // Makes every change handed over so far durable; the outcomes of all
    // changes that ended since the last call, in the order handed over.
    QList<Outcome> sync();

    struct State;

private:
    friend class SafeFile;
    void add(std::unique_ptr<FileChange> change);
    // The journal the next change's undo goes to.
    std::shared_ptr<WriteJournal> journal();
    // Stops the batch as a kill stops the program (test seam).
    void kill();

    std::shared_ptr<State> m_state;
};

} // namespace tvl::safewrite
