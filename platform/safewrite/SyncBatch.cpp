#include "platform/safewrite/SyncBatch.h"

#include "platform/safewrite/FileChange.h"
#include "platform/safewrite/PendingChanges.h"
#include "platform/shell/FileBytes.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tvl::safewrite {

using fileid::FileId;

namespace {

// Files synced at once: the disk takes their writes together, and the file
// system commits the changes of many of them at once.
constexpr int kSyncThreads = 64;
// A journal this long is not added to any more (its changes may still end).
constexpr qint64 kJournalLimit = 16 << 20;
// A journal a batch keeps is emptied, once no change uses it, from this
// length on: freeing its blocks is cheaper done now and then than all at
// once when the batch goes.
constexpr qint64 kKeptJournalGrown = 1 << 20;

using Changes = std::vector<std::unique_ptr<FileChange>>;

SyncBatch::Outcome outcomeOf(const FileChange &change)
{
    return {change.key, change.target(), change.error(), change.errorText()};
}

} // namespace

struct SyncBatch::State : PendingBatch {
    ~State() override
    {
        if (runner)
            runner->waitForDone();
        if (syncers)
            syncers->waitForDone();
    }

    void settle() override { round(); }
    std::shared_ptr<WriteJournal> currentJournal();
    void add(std::unique_ptr<FileChange> change);
    void round();
    // The batch is stopped as a kill stops a program.
    void kill(Changes &changes);
    // The threads that sync, made when a round first needs more than one.
    QThreadPool &pool();
    bool hasRunner() const
    {
        std::lock_guard lock(mutex);
        return runner != nullptr;
    }
    // Runs work(0 .. count - 1) and waits for all, on those threads where
    // count is above 1.
    template <class Work> void inParallel(qsizetype count, Work work);

    mutable std::mutex mutex;
    bool keepJournals = false;            // Journals::Kept
    std::atomic<bool> roundQueued{false}; // a round waits for the runner
    Changes pending;
    // The journals changes are readied into, one per thread that readies
    // them, so threads writing side by side do not wait for each other.
    std::map<std::thread::id, std::shared_ptr<WriteJournal>> journals;
    QList<Outcome> outcomes;
    bool killed = false;
    std::mutex roundMutex;                // one round at a time
    std::unique_ptr<QThreadPool> syncers; // made and used under roundMutex
    std::unique_ptr<QThreadPool> runner;  // made by the first flush(), under mutex
    std::weak_ptr<State> self;
};

QThreadPool &SyncBatch::State::pool()
{
    if (!syncers) {
        syncers = std::make_unique<QThreadPool>();
        syncers->setMaxThreadCount(kSyncThreads);
    }
    return *syncers;
}

template <class Work> void SyncBatch::State::inParallel(qsizetype count, Work work)
{
    if (count <= 1) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<qsizetype> next{0};
    const int threads = int(qMin<qsizetype>(count, pool().maxThreadCount()));
    std::latch done(threads);
    for (int t = 0; t < threads; ++t) {
        pool().start([&] {
            for (qsizetype i = next++; i < count; i = next++)
                work(i);
            done.count_down();
        });
    }
    done.wait();
}

std::shared_ptr<WriteJournal> SyncBatch::State::currentJournal()
{
    std::lock_guard lock(mutex);
    std::shared_ptr<WriteJournal> &journal = journals[std::this_thread::get_id()];
    if (!journal || journal->size() > kJournalLimit)
        journal = std::make_shared<WriteJournal>();
    return journal;
}

void SyncBatch::State::add(std::unique_ptr<FileChange> change)
{
    if (change->way() == FileChange::Way::Nothing) {
        // The file holds the new content already.
        change->closeAndUnlock();
        std::lock_guard lock(mutex);
        outcomes << outcomeOf(*change);
        return;
    }
    std::lock_guard lock(mutex);
    if (killed) {
        change->abandon();
        change->failWith(FileChange::Killed, QStringLiteral("Stopped as by a kill: ") + change->target());
        outcomes << outcomeOf(*change);
        return;
    }
    if (change->exists())
        addPending(change->id(), self);
    pending.push_back(std::move(change));
}

void SyncBatch::State::kill(Changes &changes)
{
    std::lock_guard lock(mutex);
    killed = true;
    for (std::unique_ptr<FileChange> &change : pending)
        changes.push_back(std::move(change));
    pending.clear();
    for (std::unique_ptr<FileChange> &change : changes) {
        change->abandon();
        change->failWith(FileChange::Killed, QStringLiteral("Stopped as by a kill: ") + change->target());
    }
    for (auto &[thread, journal] : journals)
        journal->abandon();
}

void SyncBatch::State::round()
{
    std::lock_guard roundLock(roundMutex);
    Changes changes;
    {
        std::lock_guard lock(mutex);
        changes.swap(pending);
    }
    if (changes.empty())
        return;
    bool dead = false;
    // Each step is taken for every change before the next step begins; a
    // kill at any change's step ends the round there.
    auto step = [&](auto &&take) {
        for (std::unique_ptr<FileChange> &change : changes) {
            if (!take(*change) && change->killed()) {
                dead = true;
                return;
            }
        }
    };

    // What undoes the in-place changes is on the disk before any file is
    // touched; what names the new files beside, before they are named (it
    // is synced with the files themselves).
    std::vector<WriteJournal *> used, besideOnly;
    for (const std::unique_ptr<FileChange> &change : changes) {
        WriteJournal *j = change->journal();
        if (!change->onRecord() || change->failed() || std::find(used.begin(), used.end(), j) != used.end())
            continue;
        if (change->way() == FileChange::Way::InPlace) {
            used.push_back(j);
            std::erase(besideOnly, j);
        } else if (std::find(besideOnly.begin(), besideOnly.end(), j) == besideOnly.end()) {
            besideOnly.push_back(j);
        }
    }
    auto failRecords = [&](WriteJournal *j, const QString &why) {
        for (std::unique_ptr<FileChange> &change : changes)
            if (change->journal() == j && change->onRecord())
                change->failWith(FileChange::CannotWrite, why);
    };
    // The journals of the in-place changes on the disk, each once. (The
    // marks their files carry go with them where the files lie on the
    // journal's file system, else with the files' own syncs: ChangeMark.h.)
    for (WriteJournal *j : used) {
        QString why;
        if (!j->sync(&why))
            failRecords(j, why);
    }
    step([](FileChange &c) { return c.journaled(); });
    if (!dead)
        step([](FileChange &c) { return c.apply(); });
    if (!dead) {
        // Every file of the round to the disk at once, and the journals
        // that name new files only.
        const qsizetype files = qsizetype(changes.size());
        const qsizetype journals = qsizetype(besideOnly.size());
        QList<QString> journalErrors(journals);
        inParallel(files + journals, [&](qsizetype i) {
            if (i >= files) {
                besideOnly[size_t(i - files)]->sync(&journalErrors[i - files]);
                return;
            }
            FileChange &c = *changes[size_t(i)];
            if (!c.failed() && c.way() != FileChange::Way::Nothing)
                c.syncError =
                    syncToDisk(c.fileToSync(), false, DiskEvent::FileSynced, c.nameToSync()) ? 0 : errno;
        });
        for (qsizetype i = 0; i < journals; ++i)
            if (!journalErrors[i].isEmpty())
                failRecords(besideOnly[size_t(i)], journalErrors[i]);
        step([](FileChange &c) { return c.synced(); });
    }
    if (!dead) {
        step([](FileChange &c) { return c.place(); });
        // The renames on the disk: each folder synced once.
        QList<QByteArray> folders;
        std::vector<int> handles;
        for (const std::unique_ptr<FileChange> &change : changes)
            if (change->way() == FileChange::Way::Beside && !change->failed() &&
                !folders.contains(change->folder())) {
                folders << change->folder();
                handles.push_back(change->folderHandle());
            }
        QList<int> folderErrors(folders.size(), 0);
        inParallel(folders.size(), [&](qsizetype i) {
            folderErrors[i] = syncFolder(handles[size_t(i)], folders[i]) ? 0 : errno;
        });
        // A folder that cannot be synced fails no change: its new file stands
        // at its name, whole and synced, and the old one is gone (what is
        // reported is what the disk holds).
        for (std::unique_ptr<FileChange> &change : changes) {
            const qsizetype i = folders.indexOf(change->folder());
            if (change->way() == FileChange::Way::Beside && !change->failed() && i >= 0 &&
                folderErrors[i] != 0)
                change->folderNotSynced(folderErrors[i]);
        }
        step([](FileChange &c) { return c.placed(); });
    }

    if (dead) {
        kill(changes);
    } else {
        // Replaced files are let go on a thread of their own: freeing their
        // blocks takes longer than anything else here. A change made alone
        // (a batch with no threads) lets its one file go itself.
        std::vector<int> replaced;
        for (std::unique_ptr<FileChange> &change : changes) {
            const int old = change->takeOldFile();
            if (old >= 0)
                replaced.push_back(old);
            change->closeAndUnlock();
        }
        if (replaced.size() == 1 && !syncers && !hasRunner())
            ::close(replaced.front());
        else if (!replaced.empty())
            pool().start([replaced] {
                for (const int fd : replaced)
                    ::close(fd);
            });
    }
    QList<Outcome> ended;
    QList<FileId> files;
    for (const std::unique_ptr<FileChange> &change : changes) {
        ended << outcomeOf(*change);
        files << change->id();
    }
    changes.clear(); // lets go of their journals
    std::vector<std::shared_ptr<WriteJournal>> idle;
    {
        std::lock_guard lock(mutex);
        outcomes << ended;
        // A journal no change uses any more goes; the next change starts
        // another. One the batch keeps starts anew in place once it has
        // grown: what it holds has all ended.
        if (pending.empty() && !keepJournals)
            std::erase_if(journals, [](const auto &j) { return j.second.use_count() == 1; });
        if (pending.empty() && keepJournals)
            for (const auto &[thread, journal] : journals)
                if (journal.use_count() == 1 && journal->size() > kKeptJournalGrown)
                    idle.push_back(journal);
        for (const FileId &file : std::as_const(files))
            removePending(file, this);
    }
    for (const std::shared_ptr<WriteJournal> &journal : idle)
        journal->emptyIfIdle();
}

SyncBatch::SyncBatch(Journals journals) : m_state(std::make_shared<State>())
{
    m_state->self = m_state;
    m_state->keepJournals = journals == Journals::Kept;
}

SyncBatch::~SyncBatch()
{
    QThreadPool *runner = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        runner = m_state->runner.get();
    }
    if (runner)
        runner->waitForDone();
    m_state->round();
}

qsizetype SyncBatch::pending() const
{
    std::lock_guard lock(m_state->mutex);
    return qsizetype(m_state->pending.size());
}

void SyncBatch::flush()
{
    // One round waiting is enough: it takes every change pending when it
    // begins, so the disk is kept busy and each round takes more files the
    // longer the one before it took.
    if (pending() == 0 || m_state->roundQueued.exchange(true))
        return;
    // The batch waits for its runner before the state can go.
    State *state = m_state.get();
    std::lock_guard lock(m_state->mutex);
    if (!m_state->runner) {
        m_state->runner = std::make_unique<QThreadPool>();
        m_state->runner->setMaxThreadCount(1);
    }
    m_state->runner->start([state] {
        state->roundQueued = false;
        state->round();
    });
}

QList<SyncBatch::Outcome> SyncBatch::sync()
{
    m_state->round();
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->outcomes, {});
}

void SyncBatch::add(std::unique_ptr<FileChange> change)
{
    m_state->add(std::move(change));
}

std::shared_ptr<WriteJournal> SyncBatch::journal()
{
    return m_state->currentJournal();
}

void SyncBatch::kill()
{
    Changes none;
    m_state->kill(none);
}

} // namespace tvl::safewrite
