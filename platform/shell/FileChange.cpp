/*
 * Writes a new content over one file and makes the change survive a crash through a write journal.
 * open finds the real path and locks the file; copy, write and writeFile then describe the new
 * content as pieces: ranges of the old file, bytes in memory, or whole other files. prepare
 * chooses between a new file built beside and renamed over the old one, and a change in place
 * guarded by an undo record in the journal. journaled, apply, synced, place and placed follow in
 * that order, and each does nothing and returns false once fail has recorded an error. seamAt lets
 * each step be made to stop as by a kill, be refused or fail.
 */
#include "platform/shell/FileChange.h"

#include "platform/shell/FileBytes.h"
#include "platform/shell/JournalRecovery.h"
#include "platform/shell/PendingChanges.h"
#include "platform/shell/Shell.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::shell {

namespace {

// The name of a new file beside a real file of that name: hidden, unique,
// and recognisable as the layer's own.
QByteArray newFileName(const QByteArray &name)
{
    // A random 64-bit number in base 36 makes the name unique among concurrent writers.
    const QByteArray unique = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray plain = '.' + name + ".tavolier-new-" + unique;
    // A long name that would pass NAME_MAX is replaced by the 40 hex digits of its SHA-1.
    if (plain.size() <= NAME_MAX)
        return plain;
    return ".tavolier-new-" + QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex() + '-' + unique;
}

// Whether an open file without a name can be given one through /proc.
bool procLinks()
{
    // Checked once per process; giveName and O_TMPFILE both rely on these links.
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

} // namespace

FileChange::~FileChange()
{
    // The descriptors opened by writeFile live until here, since apply and beside read from them.
    closeAndUnlock();
    for (const int fd : m_sources)
        ::close(fd);
}

// Only the first error is kept, so a later failure during cleanup cannot hide the cause; always
// false, so callers can return it directly.
bool FileChange::fail(Error error, const QString &text)
{
    if (m_error == NoError) {
        m_error = error;
        m_errorText = text;
    }
    return false;
}

bool FileChange::seamAllows(Step step)
{
    // Go lets the step run; Kill drops every descriptor without cleanup, as a killed process would
    // leave them; Refuse reports a permission error.
    switch (seamAt(step, m_target)) {
    case SeamAction::Go:
        return true;
    case SeamAction::Kill:
        abandon();
        return fail(Killed, QStringLiteral("Stopped as by a kill: ") + m_target);
    case SeamAction::Refuse:
        return fail(step == Step::Waiting ? Busy : Refused,
                    QStringLiteral("Cannot write %1 (%2)").arg(m_target, systemText(EACCES)));
    case SeamAction::Fail:
        break;
    }
    // For Fail, Placed still succeeds, Waiting reports Busy, and every other step reports a full
    // disk.
    if (step == Step::Placed)
        return true; // nothing follows that could fail
    if (step == Step::Waiting)
        return fail(Busy, QStringLiteral("Another program is writing the file: ") + m_target);
    return fail(CannotWrite, QStringLiteral("Cannot write %1 (%2)").arg(m_target, systemText(ENOSPC)));
}

bool FileChange::open(const QString &path, const Options &options)
{
    m_keepTime = options.keepTime;
    m_create = options.create;
    m_overwrite = options.overwrite;
    const QByteArray given = QFile::encodeName(path);
    // Most files open at once, links followed; the open file knows its real path.
    int fd = ::open(given.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        char real[PATH_MAX];
        // The /proc link names the path the kernel holds for the open file; it has no NUL, so its
        // length n is used. A truncated or non-absolute result drops the descriptor and realpath
        // is tried.
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), real, sizeof real);
        if (n > 0 && n < ssize_t(sizeof real) && real[0] == '/') {
            m_native = QByteArray(real, n);
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    if (m_native.isEmpty()) {
        if (char *real = ::realpath(given.constData(), nullptr)) {
            m_native = QByteArray(real);
            std::free(real);
        } else {
            // A file yet to be made: its folder must be there, and the name
            // must not be a link that leads nowhere.
            struct stat st {};
            const qsizetype slash = given.lastIndexOf('/');
            const QByteArray folder = slash < 0    ? QByteArray(".")
                                      : slash == 0 ? QByteArray("/")
                                                   : given.left(slash);
            // The folder is used only when the file may be created, realpath failed with ENOENT,
            // and lstat finds no dangling link. "notes.txt" gives folder "." and "/x/y/z" gives
            // "/x/y".
            char *realFolder = options.create && errno == ENOENT && ::lstat(given.constData(), &st) != 0
                                   ? ::realpath(folder.constData(), nullptr)
                                   : nullptr;
            if (!realFolder)
                return fail(NotFound, QStringLiteral("No file %1").arg(path));
            m_native = QByteArray(realFolder);
            std::free(realFolder);
            // realpath("/") already ends in a slash, so the name is joined without a second one.
            if (!m_native.endsWith('/'))
                m_native += '/';
            m_native += given.mid(slash + 1);
        }
    }
    m_target = QFile::decodeName(m_native);
    return lock(options, fd) && seamAllows(Step::Locked);
}

bool FileChange::lock(const Options &options, int opened)
{
    // waitMs limits the lock wait and the reopen retries together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.waitMs);
    bool waited = false;
    struct stat st {};
    for (;;) {
        // The first pass reuses the descriptor from open; later passes reopen the resolved path,
        // with O_NOFOLLOW so a link put there meanwhile is refused.
        m_fd =
            opened >= 0 ? opened : ::open(m_native.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        opened = -1;
        if (m_fd < 0) {
            const int error = errno;
            // With create, m_fd stays -1, which prepare, makeNewFile and place take to mean a new
            // file.
            if (error == ENOENT && m_create)
                return true; // made new when committed
            if (error == ENOENT || error == ELOOP)
                return fail(NotFound, QStringLiteral("No file ") + m_target);
            struct stat any {};
            // stat tells a folder or device apart from an unreadable regular file.
            if (::stat(m_native.constData(), &any) == 0 && !S_ISREG(any.st_mode))
                return fail(Refused, QStringLiteral("Not a file: ") + m_target);
            if (error == EACCES || error == EROFS || error == EPERM)
                return fail(Refused, QStringLiteral("The file is read-only: ") + m_target);
            return fail(Refused, QStringLiteral("Cannot open %1 (%2)").arg(m_target, systemText(error)));
        }
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return fail(Refused, QStringLiteral("Not a file: ") + m_target);
        if (isReadOnly(st))
            return fail(Refused, QStringLiteral("The file is read-only: ") + m_target);
        if (!identify(m_fd, m_id))
            return fail(Refused, QStringLiteral("Cannot open %1 (%2)").arg(m_target, systemText(errno)));
        // A change of this file waiting in a batch of this program ends first.
        if (!settlePending(m_id, [&] { return waited || (waited = true, seamAllows(Step::Waiting)); }))
            return false;
        // Sleeps back off as 1, 2, 4, 8, 16, then 20 ms per retry until the deadline.
        int wait = 1;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return fail(Refused, QStringLiteral("Cannot lock %1 (%2)").arg(m_target, systemText(errno)));
            if (!waited) {
                waited = true;
                if (!seamAllows(Step::Waiting))
                    return false;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return fail(Busy, QStringLiteral("Another program is writing the file: ") + m_target);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            wait = qMin(wait * 2, 20);
        }
        // Still the file of that name: a writer before this one may have
        // put a new file in its place.
        struct stat named {};
        // If the name now leads elsewhere, the descriptor is dropped and the loop locks the new
        // file.
        if (::stat(m_native.constData(), &named) == 0 && isSameFile(st, named))
            break;
        ::close(m_fd);
        m_fd = -1;
        if (std::chrono::steady_clock::now() > deadline)
            return fail(Busy, QStringLiteral("Another program is writing the file: ") + m_target);
    }
    QString why;
    // A change left unfinished on this file by an earlier run is settled before its size and time
    // are read.
    if (!recoverFile(m_fd, m_id, &why))
        return fail(CannotWrite, why);
    if (::fstat(m_fd, &st) != 0)
        return fail(CannotWrite, QStringLiteral("Cannot read %1 (%2)").arg(m_target, systemText(errno)));
    // These values are taken once the file is locked: beside gives them to the new file, and
    // m_links decides whether it may be replaced.
    m_size = st.st_size;
    m_modified = st.st_mtim;
    m_mode = st.st_mode & 07777;
    m_uid = st.st_uid;
    m_gid = st.st_gid;
    m_links = unsigned(st.st_nlink);
    return true;
}

bool FileChange::copy(qint64 offset, qint64 length)
{
    if (failed())
        return false;
    // offset > m_size - length checks the end without computing offset + length, which could
    // overflow.
    if (offset < 0 || length < 0 || offset > m_size - length)
        return fail(CannotWrite, QStringLiteral("Cannot copy beyond the end of ") + m_target);
    if (length == 0)
        return true;
    // Adjacent old ranges merge: copy(0, 100) then copy(100, 50) makes one piece of 150 bytes from
    // 0.
    if (!m_pieces.empty() && m_pieces.back().old() && m_pieces.back().from + m_pieces.back().length == offset)
        m_pieces.back().length += length;
    else
        m_pieces.push_back({offset, length, {}, -1});
    m_newLength += length;
    return true;
}

bool FileChange::write(const char *data, qint64 size)
{
    if (failed())
        return false;
    if (size <= 0)
        return true;
    // Consecutive writes extend the last memory piece, and its length follows its byte count.
    if (!m_pieces.empty() && m_pieces.back().from < 0)
        m_pieces.back().bytes.append(data, size);
    else
        m_pieces.push_back({-1, 0, QByteArray(data, size), -1});
    m_pieces.back().length = m_pieces.back().bytes.size();
    m_newLength += size;
    return true;
}

bool FileChange::writeFile(const QString &source)
{
    if (failed())
        return false;
    const int fd =
        ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0)
        return fail(NotFound, QStringLiteral("Cannot read %1 (%2)").arg(source, systemText(errno)));
    // The descriptor is kept before the checks, so the destructor closes it even when writeFile
    // fails.
    m_sources.push_back(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(Refused, QStringLiteral("Not a file: ") + source);
    // An empty source adds no piece.
    if (st.st_size > 0)
        m_pieces.push_back({0, qint64(st.st_size), {}, fd});
    m_newLength += st.st_size;
    return true;
}

QByteArray FileChange::read(qint64 offset, qint64 length) const
{
    QByteArray bytes(qMax<qint64>(length, 0), Qt::Uninitialized);
    // A new file without a descriptor reads as empty; a short read is truncated to what came.
    const qint64 got = m_fd >= 0 ? readAt(m_fd, bytes.data(), bytes.size(), offset) : -1;
    bytes.truncate(qMax<qint64>(got, 0));
    return bytes;
}

QByteArray FileChange::folder() const
{
    const qsizetype slash = m_native.lastIndexOf('/');
    // "/a" has its slash at 0 and gives "/".
    return slash <= 0 ? QByteArray("/") : m_native.left(slash);
}

bool FileChange::prepare(const std::shared_ptr<WriteJournal> &journal)
{
    if (failed())
        return false;
    m_journal = journal;
    // Where the old bytes go: kept at their places, moved, or left out.
    qint64 at = 0;
    qint64 moved = -1;
    bool kept = false;
    for (const Piece &p : m_pieces) {
        if (p.kept(at))
            kept = true;
        else if (p.old() && moved < 0)
            moved = at;
        at += p.length;
    }
    // A whole new content goes beside (readers see the file change in one
    // step) unless the caller wants it written over the file.
    if (m_fd < 0 || ((moved >= 0 || (!kept && !m_overwrite)) && m_links == 1)) {
        switch (beside()) {
        case Made::Done:
            return true;
        case Made::Failed:
            return false;
        case Made::InPlace:
            break;
        }
    }
    return inPlace(moved);
}

bool FileChange::inPlace(qint64 moved)
{
    m_ranges.clear();
    m_moving = moved >= 0;
    if (m_moving) {
        // Old bytes move: everything from the first change on is written anew.
        qint64 from = moved;
        qint64 at = 0;
        for (const Piece &p : m_pieces) {
            if (!p.kept(at)) {
                from = qMin(from, at);
                break;
            }
            at += p.length;
        }
        m_ranges.push_back({from, qMax<qint64>(0, m_size - from), m_newLength - from});
    } else {
        qint64 at = 0;
        for (const Piece &p : m_pieces) {
            // New bytes the file holds already change nothing.
            const bool same =
                p.kept(at) || (p.from < 0 && at + p.length <= m_size && read(at, p.length) == p.bytes);
            if (!same)
                m_ranges.push_back({at, qBound<qint64>(0, m_size - at, p.length), p.length});
            at += p.length;
        }
        // A shorter content records the cut tail as a range with new length 0.
        if (m_newLength < m_size)
            m_ranges.push_back({m_newLength, m_size - m_newLength, 0});
        if (m_ranges.empty()) {
            m_way = Way::Nothing;
            return true;
        }
    }
    UndoRecord u;
    u.file = m_id;
    u.path = m_native;
    u.oldLength = m_size;
    u.newLength = m_newLength;
    u.oldTime = m_modified;
    u.keepTime = m_keepTime;
    u.ranges = m_ranges;
    QString why;
    // The record stores, for each range, its old bytes and then its new bytes; m_dataAt receives
    // where this data starts, and apply walks it in the same order.
    m_recordAt = m_journal->addUndo(
        u,
        [this](RecordWriter &record) {
            for (const UndoRecord::Range &r : m_ranges)
                if (!record.addFrom(m_fd, r.offset, r.oldLength) || !addNew(record, r.offset, r.newLength))
                    return false;
            return true;
        },
        &m_dataAt, &why);
    if (m_recordAt < 0)
        return fail(CannotWrite, why);
    m_way = Way::InPlace;
    return true;
}

bool FileChange::addNew(RecordWriter &record, qint64 from, qint64 length) const
{
    qint64 at = 0;
    for (const Piece &p : m_pieces) {
        // Takes the slice [from, from + length) of the new content across the pieces: with pieces
        // of 100 and 50 bytes, from 120 and length 20 skip the first and take bytes 20 to 40 of
        // the second.
        const qint64 skip = qMax<qint64>(0, from - at);
        const qint64 n = qMin(p.length - skip, from + length - at - skip);
        at += p.length;
        if (n <= 0)
            continue;
        const bool ok = p.from < 0 ? record.add(p.bytes.constData() + skip, n)
                                   : record.addFrom(p.source >= 0 ? p.source : m_fd, p.from + skip, n);
        if (!ok)
            return false;
    }
    return true;
}

bool FileChange::writePieces(int out, qint64 from, qint64 length, qint64 to) const
{
    qint64 at = 0;
    for (const Piece &p : m_pieces) {
        const qint64 skip = qMax<qint64>(0, from - at);
        const qint64 n = qMin(p.length - skip, from + length - at - skip);
        // into places the slice at the same distance from to as it has from from in the new
        // content.
        const qint64 into = to + (at + skip - from);
        at += p.length;
        if (n <= 0)
            continue;
        const bool ok = p.from < 0 ? writeAll(out, p.bytes.constData() + skip, n, into)
                                   : copyRange(p.source >= 0 ? p.source : m_fd, p.from + skip, out, into, n);
        if (!ok)
            return false;
    }
    return true;
}

FileChange::Made FileChange::beside()
{
    switch (seamAt(Step::Beside, m_target)) {
    case SeamAction::Go:
        break;
    case SeamAction::Kill:
        abandon();
        fail(Killed, QStringLiteral("Stopped as by a kill: ") + m_target);
        return Made::Failed;
    case SeamAction::Refuse:
        // A refused beside file falls back to changing an existing file in place; only a new file
        // fails.
        if (m_fd >= 0)
            return Made::InPlace;
        fail(Refused,
             QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(EACCES)));
        return Made::Failed;
    case SeamAction::Fail:
        fail(CannotWrite,
             QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(ENOSPC)));
        return Made::Failed;
    }
    // makeNewFile returns false without an error where the folder cannot be written in, and the
    // file changes in place.
    if (!makeNewFile())
        return m_error == NoError ? Made::InPlace : Made::Failed;
    m_way = Way::Beside;
    if (!seamAllows(Step::Journaled))
        return Made::Failed;
    // The whole new content goes into the new file, before place renames it.
    if (!writePieces(m_out, 0, m_newLength, 0)) {
        fail(CannotWrite,
             QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(errno)));
        dropNewFile();
        return Made::Failed;
    }
    noteDisk(DiskEvent::FileWritten, m_newNative);
    // On to the disk now: the sync of the batch's round then waits for less.
    ::sync_file_range(m_out, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (m_fd >= 0) {
        // A new file that cannot carry the old one's owner and attributes
        // would take them from the file: it changes in place instead.
        QString why;
        if (!copyAttributes(why)) {
            dropNewFile();
            m_newRecorded = false;
            m_way = Way::Undecided;
            return Made::InPlace;
        }
        // UTIME_OMIT leaves the access time as it is while the old modification time is given
        // back.
        const timespec times[2] = {{0, UTIME_OMIT}, m_modified};
        if (m_keepTime && ::futimens(m_out, times) != 0) {
            fail(CannotWrite, QStringLiteral("Cannot give the new file of %1 its time (%2)")
                                  .arg(m_target, systemText(errno)));
            dropNewFile();
            return Made::Failed;
        }
    }
    // After a kill the new file is left as it is, as a real kill would leave it.
    if (!seamAllows(Step::Written)) {
        if (!killed())
            dropNewFile();
        return Made::Failed;
    }
    return Made::Done;
}

bool FileChange::makeNewFile()
{
    const qsizetype slash = m_native.lastIndexOf('/');
    // A replacement starts at 0600 until copyAttributes gives it the old mode; a new file gets
    // 0666 less the umask.
    const unsigned mode = m_fd >= 0 ? 0600 : 0666;
    // Returns false without an error only for a replacement in a folder this program cannot write
    // in, so beside falls back to in place.
    auto refused = [this](int error) {
        // A folder this program cannot write in: the file changes in place.
        if ((error == EACCES || error == EPERM || error == EROFS) && m_fd >= 0)
            return false;
        return fail(error == EACCES || error == EPERM || error == EROFS ? Refused : CannotWrite,
                    QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(error)));
    };
    NewFileRecord made;
    made.path = m_native.left(slash + 1) + newFileName(m_native.mid(slash + 1));
    if (m_fd >= 0)
        made.file = m_id;
    // Made without a name where the file system can: a kill leaves nothing
    // of it. It gets its name only once whole; a new file takes the real
    // name at once, a replacement first a name beside, which its record
    // (synced before) names with its identity.
    m_out = procLinks() ? ::open(folder().constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
    if (m_out >= 0) {
        // A replacement is given a name beside and is renamed later; a new file is given the real
        // name directly in place.
        m_newNative = m_fd >= 0 ? made.path : m_native;
        return m_fd < 0 || recordIdentity();
    }
    // These errors mean the file system makes no unnamed files; any other error is a real failure.
    if (procLinks() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return refused(errno);
    // A file system that makes no file without a name: its name is on
    // record, on the disk, before it is made, and its identity after.
    for (int attempt = 0; m_out < 0; ++attempt) {
        QString why;
        // The path is on record and synced before the file exists, so any name left by a kill is
        // known to recovery.
        if (!m_journal->addNewFile(made, &why) || !m_journal->sync(&why))
            return fail(CannotWrite,
                        QStringLiteral("Cannot put the new file of %1 on record: %2").arg(m_target, why));
        m_out = ::open(made.path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // A taken name gets a fresh random name, up to eight more times.
        if (m_out < 0 && errno == EEXIST && attempt < 8) {
            made.path = m_native.left(slash + 1) + newFileName(m_native.mid(slash + 1));
            continue;
        }
        if (m_out < 0)
            return refused(errno);
    }
    m_newNative = made.path;
    // m_named marks a name on disk that dropNewFile and closeAndUnlock must unlink.
    m_named = true;
    return recordIdentity();
}

bool FileChange::recordIdentity()
{
    NewFileRecord made;
    made.path = m_newNative;
    made.file = m_id;
    QString why;
    if (!identify(m_out, made.made))
        why = systemText(errno);
    else if (m_journal->addNewFile(made, &why))
        return m_newRecorded = true;
    dropNewFile();
    return fail(CannotWrite,
                QStringLiteral("Cannot put the new file of %1 on record: %2").arg(m_target, why));
}

bool FileChange::giveName(const QByteArray &name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_out);
    // Linking /proc/self/fd with AT_SYMLINK_FOLLOW names an unnamed file; linkat never replaces,
    // so a taken name fails with EEXIST.
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    m_named = name != m_native; // at the real name it is placed, no longer beside
    return true;
}

bool FileChange::copyAttributes(QString &why)
{
    struct stat made {};
    if (::fstat(m_out, &made) != 0)
        return false;
    // The owner where this program may give it; the permissions after it,
    // since a change of owner may clear some of them.
    if ((made.st_uid != m_uid || made.st_gid != m_gid) && ::fchown(m_out, m_uid, m_gid) != 0)
        return false;
    if (::fchmod(m_out, m_mode) != 0)
        return false;
    return copyExtendedAttributes(m_fd, m_out, why);
}

bool FileChange::journaled()
{
    if (failed())
        return false;
    // Only an in-place change passes the Journaled seam here; beside passed it already.
    return m_way != Way::InPlace || seamAllows(Step::Journaled);
}

bool FileChange::apply()
{
    if (failed())
        return false;
    if (m_way != Way::InPlace)
        return true;
    m_touched = true;
    // The new bytes come from the journal, which keeps them too, where old
    // bytes move (the bytes they come from are being overwritten) or another
    // file gives them (it may change meanwhile): the file then holds exactly
    // the record's new bytes, as recovery expects. Bytes in memory are
    // written as they are.
    const bool fromJournal = m_moving || !m_sources.empty();
    bool ok = true;
    qint64 at = m_dataAt;
    for (const UndoRecord::Range &r : m_ranges) {
        // Each range's data holds its old bytes and then its new bytes, so the old ones are
        // skipped.
        at += r.oldLength;
        ok = ok && (fromJournal ? copyRange(m_journal->handle(), at, m_fd, r.offset, r.newLength)
                                : writePieces(m_fd, r.offset, r.newLength, r.offset));
        at += r.newLength;
    }
    if (ok && m_newLength != m_size)
        ok = ::ftruncate(m_fd, m_newLength) == 0;
    const timespec times[2] = {{0, UTIME_OMIT}, m_modified};
    if (ok && m_keepTime)
        ok = ::futimens(m_fd, times) == 0;
    if (!ok) {
        fail(CannotWrite, QStringLiteral("Cannot write %1 (%2)").arg(m_target, systemText(errno)));
        // undo puts the old bytes back from the journal.
        undo();
        return false;
    }
    noteDisk(DiskEvent::FileWritten, m_native);
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!seamAllows(Step::Written)) {
        undo();
        return false;
    }
    return true;
}

bool FileChange::synced()
{
    if (failed())
        return false;
    if (m_way == Way::Nothing)
        return true;
    // A nonzero syncError fails the change and undoes it.
    if (syncError != 0) {
        fail(CannotWrite, QStringLiteral("Cannot write %1 (%2)").arg(m_target, systemText(syncError)));
        undo();
        return false;
    }
    if (!seamAllows(Step::Synced)) {
        undo();
        return false;
    }
    return true;
}

bool FileChange::place()
{
    if (failed())
        return false;
    if (m_way != Way::Beside)
        return true;
    if (m_fd >= 0) {
        // The name must still hold the file this writer locked and read.
        struct stat held {
        }, named{};
        // lstat, so a link put at the name does not count as the same file.
        if (::fstat(m_fd, &held) != 0 || ::lstat(m_native.constData(), &named) != 0 ||
            !isSameFile(held, named)) {
            fail(CannotReplace, QStringLiteral("Another program replaced %1 meanwhile").arg(m_target));
            dropNewFile();
            return false;
        }
        // An unnamed file gets its name beside first, as rename needs a path.
        if (!m_named && !giveName(m_newNative)) {
            fail(CannotReplace, QStringLiteral("Cannot replace %1 (%2)").arg(m_target, systemText(errno)));
            dropNewFile();
            return false;
        }
        if (!seamAllows(Step::Named)) {
            if (!killed())
                dropNewFile();
            return false;
        }
        // rename replaces the old file in one step for readers of the name.
        if (::rename(m_newNative.constData(), m_native.constData()) != 0) {
            fail(CannotReplace, QStringLiteral("Cannot replace %1 (%2)").arg(m_target, systemText(errno)));
            dropNewFile();
            return false;
        }
        m_named = false;
    } else if (!m_named) {
        // A new file never takes the place of one another program made meanwhile.
        if (!giveName(m_native)) {
            fail(CannotReplace, errno == EEXIST
                                    ? QStringLiteral("Another program made %1 meanwhile").arg(m_target)
                                    : QStringLiteral("Cannot make %1 (%2)").arg(m_target, systemText(errno)));
            dropNewFile();
            return false;
        }
    } else {
        // RENAME_NOREPLACE fails with EEXIST when another program made the file; the link fallback
        // keeps that rule, as link never replaces.
        int rc =
            ::renameat2(AT_FDCWD, m_newNative.constData(), AT_FDCWD, m_native.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            rc = ::link(m_newNative.constData(), m_native.constData());
            if (rc == 0)
                ::unlink(m_newNative.constData());
        }
        if (rc != 0) {
            fail(CannotReplace, errno == EEXIST
                                    ? QStringLiteral("Another program made %1 meanwhile").arg(m_target)
                                    : QStringLiteral("Cannot make %1 (%2)").arg(m_target, systemText(errno)));
            dropNewFile();
            return false;
        }
        m_named = false;
    }
    noteDisk(DiskEvent::Renamed, m_native);
    m_placed = true;
    return true;
}

bool FileChange::placed()
{
    if (failed())
        return false;
    if (m_way == Way::Nothing)
        return true;
    // Only a kill at this seam fails the step; the change is already in place.
    seamAllows(Step::Placed);
    return !killed();
}

void FileChange::undo()
{
    if (m_way == Way::Beside) {
        dropNewFile();
        return;
    }
    // Only an in-place change whose bytes apply began to write has anything to put back, and after
    // a kill recovery does it.
    if (m_way != Way::InPlace || !m_touched || m_fd < 0 || killed())
        return;
    QString why;
    // A failed undo keeps the record, and closeAndUnlock then does not finish it.
    if (!m_journal->undo(m_fd, m_recordAt, &why)) {
        m_journal->keep(m_id); // for the next start to make the file whole
        m_kept = true;
    }
    m_touched = false;
}

void FileChange::dropNewFile()
{
    if (m_out < 0)
        return;
    // An unnamed file vanishes when its descriptor closes.
    if (m_named)
        ::unlink(m_newNative.constData());
    m_named = false;
    ::close(m_out);
    m_out = -1;
}

int FileChange::takeOldFile()
{
    // After a placed replacement the caller takes the old file's descriptor, and with it the lock;
    // closeAndUnlock then leaves it open.
    if (m_way != Way::Beside || !m_placed)
        return -1;
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileChange::closeAndUnlock()
{
    if (m_out >= 0) {
        // A new file that was never placed loses its name beside.
        if (!m_placed && m_named)
            ::unlink(m_newNative.constData());
        ::close(m_out);
        m_out = -1;
    }
    // The change has ended, made or undone: before the file is let go.
    if (m_journal && m_id.known() && !m_kept)
        m_journal->finish(m_id);
    if (m_fd >= 0) {
        ::close(m_fd); // and its lock
        m_fd = -1;
    }
    m_journal.reset();
}

void FileChange::abandon()
{
    // Nothing is unlinked or finished: the journal and files stay as a kill leaves them, for
    // recovery.
    if (m_out >= 0)
        ::close(m_out);
    if (m_fd >= 0)
        ::close(m_fd);
    m_out = m_fd = -1;
    if (m_journal)
        m_journal->abandon();
    m_journal.reset();
}

} // namespace tvl::shell
