#include "platform/safewrite/BesideChange.h"

#include "platform/fileid/WriteRun.h"
#include "platform/safewrite/ChangeMark.h"
#include "platform/safewrite/ChangeStatus.h"
#include "platform/safewrite/FileLook.h"
#include "platform/safewrite/HeldFile.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/NewContent.h"
#include "platform/safewrite/WriteSeam.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::safewrite {

using fileid::WriteRun;
using shell::isSameFile;
using shell::setModified;
using shell::systemText;

BesideChange::Made BesideChange::make(const std::shared_ptr<WriteJournal> &journal)
{
    NewFileRecord record;
    record.folder = m_file.folderId();
    if (m_file.exists()) {
        record.file = m_file.id();
        record.realPath = m_file.path();
        record.oldLength = m_file.asRead().size;
        record.oldModified = m_file.asRead().modifiedNs;
    }
    QString why;
    switch (m_new.make(m_file.folderHandle(), m_file.path(), m_file.target(), record, journal, &why)) {
    case NewFile::Made::Done:
        return Made::Done;
    case NewFile::Made::Refused:
        // A folder this program cannot write in: the file changes in place.
        if (m_file.exists())
            return Made::InPlace;
        m_status.fail(ChangeStatus::Refused, why);
        return Made::Failed;
    case NewFile::Made::Failed:
        break;
    }
    m_status.fail(ChangeStatus::CannotWrite, why);
    return Made::Failed;
}

BesideChange::Made BesideChange::write(bool keepTime)
{
    const int out = m_new.handle();
    if (!m_content.writeTo(out, 0, m_content.length(), 0, m_file.handle())) {
        m_status.fail(
            ChangeStatus::CannotWrite,
            QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_file.target(), systemText(errno)));
        m_new.drop();
        return Made::Failed;
    }
    noteDisk(DiskEvent::FileWritten, m_new.path());
    // On to the disk now: the sync of the batch's round then waits for less.
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!m_file.exists())
        return Made::Done;
    // A new file that cannot carry the old one's owner and attributes
    // would take them from the file: it changes in place instead.
    if (!copyAttributes()) {
        m_new.drop();
        return Made::InPlace;
    }
    if (keepTime && !setModified(out, m_file.modified())) {
        m_status.fail(ChangeStatus::CannotWrite,
                      QStringLiteral("Cannot give the new file of %1 its time (%2)")
                          .arg(m_file.target(), systemText(errno)));
        m_new.drop();
        return Made::Failed;
    }
    return Made::Done;
}

bool BesideChange::copyAttributes()
{
    const int out = m_new.handle();
    struct stat made {};
    if (::fstat(out, &made) != 0)
        return false;
    // The owner where this program may give it; the permissions after it,
    // since a change of owner may clear some of them.
    if ((made.st_uid != m_file.owner() || made.st_gid != m_file.group()) &&
        ::fchown(out, m_file.owner(), m_file.group()) != 0)
        return false;
    // Asked only where the new file differs: a file system that keeps no
    // permissions (FAT, exFAT) shows every file alike and refuses to change them.
    if ((made.st_mode & 07777) != (m_file.mode() & 07777) && ::fchmod(out, m_file.mode()) != 0)
        return false;
    // A change's mark belongs to the file it was put on, never to a copy.
    QString why;
    return m_file.mountLacks(fileid::Ability::ExtendedAttributes) ||
           shell::copyExtendedAttributes(m_file.handle(), out, why, kChangeMarkName);
}

bool BesideChange::nameBeside()
{
    if (m_new.nameBeside())
        return true;
    m_status.fail(ChangeStatus::CannotReplace,
                  QStringLiteral("Cannot replace %1 (%2)").arg(m_file.target(), systemText(errno)));
    m_new.drop();
    return false;
}

bool BesideChange::realAsRead()
{
    if (m_file.stillAsRead())
        return true;
    m_status.changedMeanwhile(m_file.target());
    m_new.drop();
    return false;
}

bool BesideChange::letGoForPlacing()
{
    if (!m_new.close()) {
        m_status.fail(
            ChangeStatus::CannotWrite,
            QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_file.target(), systemText(errno)));
        m_new.drop();
        return false;
    }
    m_file.close();
    // Let go, the real file tells of an edit made since the last look only
    // by what stands at its name: looked at once more before the rename.
    if (m_file.nameHoldsAsRead())
        return true;
    m_status.changedMeanwhile(m_file.target());
    m_new.drop();
    return false;
}

bool BesideChange::replace()
{
    // Where the mount refuses to rename an open file or over one (SMB), the
    // new file, synced, is closed and the real one let go first, and looked
    // at once more at its name: an edit in the moment between that look and
    // the rename cannot be told there.
    const bool letGo = m_new.mountRefusesOpen();
    if (letGo && !letGoForPlacing())
        return false;
    struct stat made {};
    const bool madeSeen = m_new.handle() >= 0 && ::fstat(m_new.handle(), &made) == 0;
    bool exchanged = false, refused = false;
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME, &before);
    bool replaced = m_new.replace(&exchanged, &refused);
    if (!replaced && refused && !letGo) {
        if (!letGoForPlacing())
            return false;
        replaced = m_new.replace(&exchanged);
    }
    if (!replaced) {
        m_status.fail(ChangeStatus::CannotReplace,
                      QStringLiteral("Cannot replace %1 (%2)").arg(m_file.target(), systemText(errno)));
        m_new.drop();
        return false;
    }
    if (!exchanged) {
        if (m_file.exists() && !replacedUnchanged(before, madeSeen ? &made : nullptr))
            return false;
        nowPlaced();
        return true;
    }
    // The old file stands beside now, still named: where another program
    // wrote into it, or put its own file at the name, in the moment between
    // the look before and the exchange, the two go back.
    struct stat held {
    }, beside{};
    if (::fstat(m_file.handle(), &held) != 0 ||
        ::fstatat(m_file.folderHandle(), m_new.name().constData(), &beside, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isSameFile(held, beside) || !sameBytesStamp(held, m_file.asRead())) {
        m_new.exchangeBack();
        m_status.changedMeanwhile(m_file.target());
        m_new.drop();
        return false;
    }
    // The replaced file's name beside goes (or stays on record for the next start).
    m_new.removeBeside(m_file.id());
    nowPlaced();
    return true;
}

bool BesideChange::replacedUnchanged(const timespec &before, const struct stat *madeBefore)
{
    // Without an exchange the replaced file has no name once renamed over,
    // and nothing can give it one again; but this writer holds it open.
    // Another program that wrote into it in the moment between the look
    // and the rename finds its bytes at the name again: copied there over
    // the replacement, under the time it left.
    struct stat held {};
    if (::fstat(m_file.handle(), &held) != 0)
        return true;
    // A file system that stamps a file it renames with the moment of the
    // rename (FAT through fusefat) stamps the replacement, which gets its
    // time back, and the replaced file too, as it hides it while this writer
    // holds it.
    const int made = m_new.handle();
    struct stat now {};
    const bool madeStamped = madeBefore && ::fstat(made, &now) == 0 &&
                             (now.st_mtim.tv_sec != madeBefore->st_mtim.tv_sec ||
                              now.st_mtim.tv_nsec != madeBefore->st_mtim.tv_nsec);
    if (madeStamped)
        setModified(made, madeBefore->st_mtim);
    if (sameBytesStamp(held, m_file.asRead()) || onlyStamped(held, before, madeStamped))
        return true;
    WriteRun run(made, m_file.freshRuns(), 0);
    const bool back = run.handle() >= 0 &&
                      shell::copyRange(m_file.handle(), 0, run.handle(), 0, held.st_size) && run.finish() &&
                      shell::setLength(made, held.st_size) && setModified(made, held.st_mtim) &&
                      syncToDisk(made, false, DiskEvent::FileSynced, m_file.path());
    if (!back)
        noteJournal(QStringLiteral("Safe-write: %1 was written by another program while it was being "
                                   "replaced, and its bytes could not be put back at its name (%2)")
                        .arg(m_file.target(), systemText(errno)));
    m_status.changedMeanwhile(m_file.target());
    m_new.drop();
    return false;
}

bool BesideChange::onlyStamped(const struct stat &held, const timespec &before, bool madeStamped) const
{
    // Where the rename stamped it, a time of that moment (the file system
    // keeps times in steps of up to 2 s) and its length tell what can be told.
    if (!(m_file.renameStamps() || madeStamped) || held.st_size != m_file.asRead().size)
        return false;
    timespec after{};
    ::clock_gettime(CLOCK_REALTIME, &after);
    constexpr qint64 kStep = 2000000000;
    const qint64 stamp = qint64(held.st_mtim.tv_sec) * 1000000000 + held.st_mtim.tv_nsec;
    return stamp >= qint64(before.tv_sec) * 1000000000 + before.tv_nsec - kStep &&
           stamp <= qint64(after.tv_sec) * 1000000000 + after.tv_nsec + kStep;
}

bool BesideChange::takeName()
{
    if (m_new.takeName()) {
        nowPlaced();
        return true;
    }
    // A new file never takes the place of one another program made meanwhile.
    m_status.fail(ChangeStatus::CannotReplace,
                  errno == EEXIST
                      ? QStringLiteral("Another program made %1 meanwhile").arg(m_file.target())
                      : QStringLiteral("Cannot make %1 (%2)").arg(m_file.target(), systemText(errno)));
    m_new.drop();
    return false;
}

void BesideChange::nowPlaced()
{
    noteDisk(DiskEvent::Renamed, m_file.path());
    m_placed = true;
}

void BesideChange::folderNotSynced(int error)
{
    // The new file stands at its name, whole and synced: the change is
    // made. Where the file system journals its names (ext4, XFS, btrfs) a
    // sync of the file puts the rename on the disk with it.
    int fd = m_new.handle();
    // Closed before it was placed: opened again at its name.
    const int opened = fd >= 0 ? -1
                               : ::openat(m_file.folderHandle(), m_file.name().constData(),
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened >= 0)
        fd = opened;
    const bool fileSynced = fd >= 0 && syncToDisk(fd, false, DiskEvent::FileSynced, m_file.path());
    if (opened >= 0)
        ::close(opened);
    noteJournal(
        QStringLiteral("Safe-write: the folder of %1 could not be synced (%2); the new file stands at "
                       "its name%3")
            .arg(m_file.target(), systemText(error),
                 fileSynced ? QString() : QStringLiteral(", but may not survive a power cut")));
}

} // namespace tvl::safewrite
