#pragma once
// A writer's undo journal. Before a file is changed in place, a record of
// the change (JournalRecord.h: the old and the new bytes of every range it
// writes) goes into a journal file of the journal folder, which is synced
// before the file is touched. While the change is under way the file has a
// name of its own in the folder, "f-<file system>-<inode>" (FileId.h: the
// file system's own identity in its text form, or the device number where
// it has none), a second link to the journal that holds its record: that name is how the next writer of the
// file, and the next start, find the record a killed writer left. The
// change has ended (made durable, or undone) once that name is gone, so a
// journal's record counts only while its file's name leads to that journal,
// and then only the journal's last record of that file.
//
// A journal also names the new files given a name beside real files, with
// their identity, synced before the name is made, so what a killed writer
// made and never put in place can go.
//
// A journal is locked while its writer lives; one that is not was left by a
// killed writer and is recovered (JournalRecovery.h).
#include "platform/safewrite/JournalRecord.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace tvl::safewrite {

// The journal folder: "Journal" in the data folder once a program knows it
// (JournalRecovery.h's setJournalFolder), until then the early folder in
// the user's state folder.
QString journalFolder();
QString earlyJournalFolder();
// Makes folder the journal folder; true when it was another before.
bool changeJournalFolder(const QString &folder);
// The name a file with a change under way has in the journal folder; and
// the name earlier versions gave it, "f-<device>-<inode>", which journals
// written before still use.
QByteArray linkName(const fileid::FileId &file);
QByteArray legacyLinkName(const fileid::FileId &file);

// Puts the old bytes and length of the undo record r (of the journal fd
// `journal`) back into the open file fd, gives it the modification time
// `time`, and syncs it.
bool putBack(int journal, const StoredRecord &r, int fd, const timespec &time, QString *why);

class WriteJournal {
public:
    WriteJournal() = default;
    // Every change of the journal has ended: the journal and its names go,
    // but for the names of changes that could not be undone.
    ~WriteJournal();
    WriteJournal(const WriteJournal &) = delete;
    WriteJournal &operator=(const WriteJournal &) = delete;

    // Appends the undo of a change; data adds each range's old bytes, then
    // its new bytes, in the order of record.ranges. Opens the journal on
    // first use and gives the file its name. The record's place in the
    // journal, or -1 with the reason in *why; *dataAt: where its bytes begin.
    qint64 addUndo(const UndoRecord &record, const std::function<bool(RecordWriter &)> &data, qint64 *dataAt,
                   QString *why);
    // Appends a new file made beside record.file (which, when known, gets its name).
    bool addNewFile(const NewFileRecord &record, QString *why);
    // The journal and the names that lead to it, on the disk.
    bool sync(QString *why);
    // The undo at `at` put back into the open file fd (its file, which the
    // caller holds locked), synced.
    bool undo(int fd, qint64 at, QString *why) const;
    // The same where the file still holds every byte the change wrote, at
    // the length it gave it (another program's change since lies elsewhere
    // and stays); false, with the file left as it is, otherwise.
    bool undoWhereUnchanged(int fd, qint64 at) const;
    // The change of file has ended: its name goes.
    void finish(const fileid::FileId &file);
    // The change of file could not be undone: its name stays, for the next
    // start to make the file whole.
    void keep(const fileid::FileId &file);
    // A name this journal's records give a new file (beside file) could not
    // be removed: the journal stays, under a name for file, for the next
    // start to remove it.
    void keepFor(const fileid::FileId &file);
    // The journal folder this journal is in, and its identity, once the
    // journal is open.
    QByteArray folder() const;
    fileid::FileId folderId() const;
    // As a kill leaves it: the lock goes, every name stays.
    void abandon();
    // Where no change of it is under way and no name of it stays, its
    // records (all of ended changes) go: it starts anew, empty, under the
    // same name and lock.
    void emptyIfIdle();
    // The journal file, for reading back the bytes it keeps.
    int handle() const { return m_fd; }
    qint64 size() const;

private:
    bool openFile(QString *why);
    bool addLink(const fileid::FileId &file, QString *why);

    mutable std::mutex m_mutex;
    int m_fd = -1;
    QByteArray m_base; // the journal folder, with its "/"
    fileid::FileId m_folderId;
    QByteArray m_name;               // the journal's own name there
    std::vector<QByteArray> m_links; // the names of files with a change under way
    std::vector<QByteArray> m_kept;  // names that stay
    qint64 m_end = 0;
    bool m_dirty = false; // names made since the last sync
};

} // namespace tvl::safewrite
