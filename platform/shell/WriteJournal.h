#pragma once
// The undo journal of the safe-write layer. Before a file is changed in
// place, the bytes the change overwrites, its old length and modification
// time, and a checksum of each new range go into a journal file in the
// journal folder (normally "Journal" in the data folder), which is synced
// first. Each file with a change in a journal gets a name of its own in the
// folder ("f-<device>-<inode>", a second link to that journal), so the next
// writer of the file finds a change a killed writer left. A journal also
// names the new files made beside real files, which go when their writer
// was killed.
//
// A journal is locked while its writer lives. One that is not locked was
// left by a killed writer: each file it names is made wholly new again when
// every new range is in it (the change had ended), else wholly old.
#include <QByteArray>
#include <QString>

#include <ctime>
#include <mutex>
#include <vector>

namespace tvl::shell {

// What tells a file apart on this machine.
struct FileId {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileId &) const = default;
};

// The undo of one change made in place.
struct UndoRecord {
    FileId file;
    QByteArray path; // the real file's path when the change was made
    qint64 oldLength = 0;
    qint64 newLength = 0;
    timespec oldTime{};    // the modification time before the change
    bool keepTime = false; // the changed file keeps oldTime too
    // Ranges of the file whose old bytes the journal keeps.
    struct Range {
        qint64 offset = 0;
        qint64 length = 0;
    };
    std::vector<Range> saved;
    // Ranges of new bytes with their checksum (CRC-32).
    struct Check {
        qint64 offset = 0;
        qint64 length = 0;
        quint32 crc = 0;
    };
    std::vector<Check> checks;
};

class WriteJournal {
public:
    WriteJournal() = default;
    // Nothing left to undo: the journal and its names go (unless kept).
    ~WriteJournal();
    WriteJournal(const WriteJournal &) = delete;
    WriteJournal &operator=(const WriteJournal &) = delete;

    // Appends the undo of a change of the open file fd: the old bytes of the
    // saved ranges are copied from it, and the file gets its name for the
    // journal. Opens the journal on first use. The record's place in the
    // journal, or -1 with the reason in *why; *savedAt: where the old bytes
    // begin in it.
    qint64 addUndo(int fd, const UndoRecord &record, qint64 *savedAt, QString *why);
    // Appends the name of a new file made beside a real file (file, when
    // that exists, gets its name for the journal).
    bool addNewFile(const FileId *file, const QByteArray &newFile, QString *why);
    // The journal and the names that lead to it, on the disk.
    bool sync(QString *why);
    // The old bytes, length and time of the record at `at` put back into the
    // open file fd (the record's file, locked by the caller), synced.
    bool undo(int fd, qint64 at, QString *why) const;
    // The file's change has ended: its name for the journal goes.
    void removeLink(const FileId &file);
    // A change that could not be undone: the journal stays for the next
    // start to make its files whole.
    void keep();
    // As a kill leaves it: the lock goes, everything else stays.
    void abandon();
    // The journal file, for reading the old bytes it keeps.
    int handle() const { return m_fd; }
    qint64 size() const;

private:
    bool openFile(QString *why);
    bool addLink(const FileId &file, QString *why);

    mutable std::mutex m_mutex;
    int m_fd = -1;
    QByteArray m_base;               // the journal folder, with its "/"
    QByteArray m_name;               // the journal's own name in the folder
    std::vector<QByteArray> m_links; // the files' names for it
    qint64 m_end = 0;
    bool m_dirty = false; // names made since the last sync
    bool m_keep = false;
};

// The CRC-32 of bytes, continuing from crc (0 to begin).
quint32 checksum(const char *data, qint64 size, quint32 crc = 0);

// The journal folder: "Journal" in the data folder once the data folder is
// known, until then one in the user's state folder. A new folder has its
// journals recovered first.
QString journalFolder();
void setJournalFolder(const QString &folder);

// Recovers every journal of the folder that no living writer holds.
void recoverJournals();

// Before the open file fd (locked by the caller) is changed: a change of it
// that a killed writer left is made whole (new or old). False, with the
// reason, when the file cannot be made whole.
bool recoverFile(int fd, const FileId &file, QString *why);

} // namespace tvl::shell
