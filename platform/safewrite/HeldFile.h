#pragma once
// The real file of a change (FileChange.h), as its writer holds it: found
// by its path (links followed) or by its name in a folder the caller holds
// open (never through a link at the name), opened, locked against every
// other writer of this layer, made whole where a killed writer left it
// torn, and read: what it was then is what every later look compares with.
// Holds too what the file's mount lacks, by the mount the look that locked
// it told (an open file never moves to another mount).
#include "platform/fileid/FileId.h"
#include "platform/fileid/MountAbilities.h"
#include "platform/safewrite/ChangeStatus.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>

namespace tvl::safewrite {

class HeldFile {
public:
    // Failures go into status.
    explicit HeldFile(ChangeStatus &status) : m_status(status) {}
    ~HeldFile(); // lets go of the file
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // How it is taken: a missing file is one to be made (create); how long
    // to wait for another writer of it; and what is asked once before this
    // writer first waits (false gives up, the status set by the caller).
    struct Taking {
        bool create = false;
        int waitMs = 30000;
        std::function<bool()> beforeWaiting;
    };
    // The file at path, or the file `name` of the open folder `folder`
    // (which the caller keeps open; a link at the name is refused).
    bool open(const QString &path, const Taking &taking);
    bool openAt(int folder, const QString &name, const Taking &taking);

    // Reads length bytes at offset; fewer only at its end.
    QByteArray read(qint64 offset, qint64 length) const;

    bool exists() const { return m_fd >= 0; }
    int handle() const { return m_fd; }
    const QString &target() const { return m_target; }
    // Its real path as the file system has it, its folder (open, or
    // AT_FDCWD where names are paths) and its name there.
    const QByteArray &path() const { return m_native; }
    QByteArray folder() const;
    int folderHandle() const { return m_dir; }
    const QByteArray &name() const { return m_name; }
    // The folder's identity where the caller handed it open; unknown otherwise.
    const fileid::FileId &folderId() const { return m_folderId; }
    const fileid::FileId &id() const { return m_id; }
    // The file as this writer locked and read it.
    const fileid::FileVersion &asRead() const { return m_read; }
    qint64 size() const { return m_size; }
    const timespec &modified() const { return m_modified; }
    unsigned mode() const { return m_mode; }
    unsigned owner() const { return m_uid; }
    unsigned group() const { return m_gid; }
    unsigned links() const { return m_links; }
    // Writes into it go through descriptors of their own (WriteRun.h).
    bool freshRuns() const { return m_freshRuns; }
    // A rename on its mount stamps the file with the moment of the rename.
    bool renameStamps() const { return m_renameStamps; }

    // What its mount lacks, by the mount its first look told.
    bool mountLacks(fileid::Ability ability) const;
    void noteMountLacks(fileid::Ability ability) const;

    // It shows the length and times expected. False when another program
    // changed it (or this writer did, since that look).
    bool shows(const fileid::FileVersion &expected) const;
    // It holds what this writer read: it shows the length and times
    // expected (a look taken before this writer wrote into it), or, on a
    // mount whose times follow a write late, the length and the bytes read;
    // and, for stillAsRead, its name still leads to it. False when another
    // program changed or replaced it.
    bool showsAsRead(const fileid::FileVersion &expected) const;
    bool stillAsRead() const;
    // Let go of, the file at its name still holds what this writer read:
    // the length and times as read, or, where its mount's times follow a
    // write late, the length and the bytes read.
    bool nameHoldsAsRead() const;
    // Its length and times now.
    bool look(fileid::FileVersion &seen) const;

    // Lets go of it (and its lock).
    void close();
    // Hands it over to the caller, who closes it.
    int take();

private:
    bool lock(const Taking &taking, int opened);
    // Opens the file (unless opened is it open already); false where there
    // is none to open (a missing one to be made is no failure: done).
    bool openLocked(int opened, bool create, bool &done);
    // Waits for another writer's lock on the file, holding none of this
    // program's own meanwhile.
    bool waitForLock(std::chrono::steady_clock::time_point deadline, const Taking &taking, bool &waited);
    // What a writer of any station left of a change of the file is made
    // whole, or the change waits; found: a record or mark of it was met.
    bool recover(bool &found);
    bool fail(ChangeStatus::Error error, const QString &text) { return m_status.fail(error, text); }
    // Where the mount's times follow a write late: the bytes, as read, of
    // the file whose look is now.
    bool holdsAsRead(const fileid::FileVersion &now) const { return holdsAsRead(m_fd, now); }
    bool holdsAsRead(int fd, const fileid::FileVersion &now) const;

    ChangeStatus &m_status;
    QString m_target;
    QByteArray m_native; // the real path as the file system has it
    int m_dir = -1;      // its folder, open (AT_FDCWD: names are paths)
    QByteArray m_name;   // its name there
    fileid::FileId m_folderId;
    int m_fd = -1; // the real file, locked
    fileid::FileId m_id;
    fileid::FileVersion m_read;
    qint64 m_size = 0;
    timespec m_modified{};
    unsigned m_mode = 0;
    unsigned m_uid = 0, m_gid = 0;
    unsigned m_links = 1;
    bool m_freshRuns = false;
    bool m_renameStamps = false;
    std::optional<fileid::MountKey> m_mount; // as the look that locked it told
    // The checksum of its bytes as read, where its mount's times follow a write late.
    std::optional<quint32> m_readSum;
};

} // namespace tvl::safewrite
