#pragma once
// The new file a change makes beside its real file (SafeFile.h, steps 2 and
// 5): made without a name where the file system can, so a kill leaves
// nothing of it; else under a name beside the real one that is on record,
// on the disk, before it is made, and whose identity is too before it gets
// any byte. A replacement gets its name beside the real file (on record
// with its identity) before it takes the real one's place, exchanged with
// it where the file system can; a file that did not exist takes the real
// name at once, never over a file another program made meanwhile. A name
// of its own that cannot be removed stays on record for the next start.
#include "platform/fileid/FileId.h"
#include "platform/safewrite/JournalRecord.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tvl::safewrite {

class WriteJournal;

class NewFile {
public:
    NewFile() = default;
    ~NewFile(); // one not placed goes
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    enum class Made {
        Done,
        Refused, // the folder takes no new file (errno EACCES, EPERM or EROFS)
        Failed,  // why says why
    };
    // Makes it for the real file at path (shown as target), in its folder,
    // which the caller holds open as `folder` (or AT_FDCWD: names are then
    // full paths). record: what the journal keeps of it (for a replacement,
    // the real file and its version; the folder where the caller handed
    // it), journal: where.
    Made make(int folder, const QByteArray &path, const QString &target, const NewFileRecord &record,
              const std::shared_ptr<WriteJournal> &journal, QString *why);

    int handle() const { return m_fd; }
    // Its name as the folder handle takes it (beside the real one, or the
    // real one), and its path.
    const QByteArray &name() const { return m_name; }
    const QByteArray &path() const { return m_path; }
    // A record names it (synced with it before it is named beside).
    bool recorded() const { return m_recorded; }

    // A replacement: its name beside the real one, where it has none yet.
    bool nameBeside();
    // A new file: the real name, never over one another program made
    // meanwhile (false with errno EEXIST). Where the mount refuses to rename
    // an open file, it is closed first (false where the close reports an
    // error).
    bool takeName();
    // A replacement takes the real file's place: exchanged with it where
    // the file system can (*exchanged: the real file stands at the name
    // beside now), else renamed over it. Where the mount refuses to rename
    // an open file or over one (*refused), nothing is done: the caller lets
    // go of the real file, and closes this one, first.
    bool replace(bool *exchanged, bool *refused = nullptr);
    // Its writes are done: it is closed, its name stays (false, errno set,
    // where the close reports an error).
    bool close();
    // Where the mount refuses to rename or remove an open file (SMB).
    bool mountRefusesOpen() const;
    // After replace exchanged them: the two go back (the new file beside).
    bool exchangeBack();
    // The name beside goes (after an exchange: the real file's); where it
    // cannot, it stays on record, under a name for file, for the next start.
    void removeBeside(const fileid::FileId &file);

    // Not placed: its name beside goes, and the file with it (closed first).
    void drop();
    // As a kill leaves it: closed, nothing removed.
    void abandon();

private:
    // A name in the folder as the folder handle takes it.
    QByteArray at(const QByteArray &name) const;
    bool recordIdentity(NewFileRecord record, QString *why);
    // Closed, on a mount that refuses to rename an open file: known closed
    // where the file system is, under a second name of its own.
    bool settleClosed();
    // Removes a name of its own in the folder (test seam).
    bool unlinkOwn(const QByteArray &name);

    int m_dir = -1;    // the folder, the change's
    QByteArray m_base; // the folder's path, with its "/"
    QByteArray m_realName;
    QByteArray m_leaf; // the real file's name, for names beside it
    QByteArray m_name; // its name beside, or the real one
    QByteArray m_path;
    int m_fd = -1;
    bool m_named = false; // it has its name beside (m_name)
    bool m_recorded = false;
    fileid::FileId m_real;  // the real file it replaces; unknown for a file that did not exist
    fileid::FileId m_made;  // its identity, where a record names it
    NewFileRecord m_record; // the record that names it, where one does
    std::shared_ptr<WriteJournal> m_journal;
};

} // namespace tvl::safewrite
