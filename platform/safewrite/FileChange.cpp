#include "platform/safewrite/FileChange.h"

#include "platform/fileid/MountAbilities.h"
#include "platform/fileid/WriteRun.h"
#include "platform/safewrite/ChangeMark.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/PendingChanges.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace tvl::safewrite {

using fileid::Ability;
using fileid::FileVersion;
using fileid::freshWriteRuns;
using fileid::identify;
using fileid::identifySeen;
using fileid::identityFields;
using fileid::mountIdFields;
using fileid::mountKeyOf;
using fileid::mountLacks;
using fileid::mountLacksOn;
using fileid::noteMountLacks;
using fileid::noteMountLacksOn;
using fileid::WriteRun;
using shell::copyExtendedAttributes;
using shell::copyRange;
using shell::isReadOnly;
using shell::isSameFile;
using shell::readAt;
using shell::setLength;
using shell::setModified;
using shell::systemText;
using shell::writeAll;

namespace {

QByteArray selfLink(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// The real path of the open file fd; empty when it cannot be told.
QByteArray realPathOf(int fd)
{
    char real[PATH_MAX];
    const ssize_t n = ::readlink(selfLink(fd).constData(), real, sizeof real);
    return n > 0 && n < ssize_t(sizeof real) && real[0] == '/' ? QByteArray(real, n) : QByteArray();
}

// The real path of what the name path leads to; empty when there is nothing.
// (Opened once, and asked where it is, rather than followed a name at a time.)
QByteArray realPathOfName(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
    QByteArray real = fd >= 0 ? realPathOf(fd) : QByteArray();
    if (fd >= 0)
        ::close(fd);
    if (real.isEmpty() && fd >= 0) {
        if (char *resolved = ::realpath(path.constData(), nullptr)) {
            real = QByteArray(resolved);
            std::free(resolved);
        }
    }
    return real;
}

// What shows that another program wrote into a file: its length and its
// modification time (a rename moves the change time of the file renamed,
// so where this writer renamed it only these two tell).
bool sameBytesStamp(const struct stat &st, const FileVersion &v)
{
    return st.st_size == v.size &&
           qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == v.modifiedNs;
}

// The length and times of a file as this writer compares them between its
// steps (its identity is known already).
FileVersion seenAs(const struct stat &st)
{
    FileVersion seen;
    seen.size = st.st_size;
    seen.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    seen.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return seen;
}

// The same of the open file fd; false when it cannot be looked at.
bool lookAt(int fd, FileVersion &seen)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    seen = seenAs(st);
    return true;
}

} // namespace

FileChange::~FileChange()
{
    closeAndUnlock();
    for (const int fd : m_sources)
        ::close(fd);
    if (m_dir >= 0)
        ::close(m_dir);
}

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
    if (step == Step::Placed)
        return true; // nothing follows that could fail
    if (step == Step::Waiting)
        return fail(Busy, QStringLiteral("Another program is writing the file: ") + m_target);
    return fail(CannotWrite, QStringLiteral("Cannot write %1 (%2)").arg(m_target, systemText(ENOSPC)));
}

bool FileChange::open(const QString &path, const Options &options)
{
    const QByteArray given = QFile::encodeName(path);
    // Most files open at once, links followed; the open file knows its real path.
    int fd = ::open(given.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0) {
        m_native = realPathOf(fd);
        if (m_native.isEmpty()) {
            ::close(fd);
            fd = -1;
        }
    }
    if (m_native.isEmpty()) {
        // Nothing at all at the name (not even a link): it has no real path
        // to look for, only its folder has.
        struct stat st {};
        const bool nothing = openError == ENOENT && ::lstat(given.constData(), &st) != 0 && errno == ENOENT;
        if (char *real = nothing ? nullptr : ::realpath(given.constData(), nullptr)) {
            m_native = QByteArray(real);
            std::free(real);
        } else {
            // A file yet to be made: its folder must be there, and the name
            // must not be a link that leads nowhere.
            const qsizetype slash = given.lastIndexOf('/');
            const QByteArray folder = slash < 0    ? QByteArray(".")
                                      : slash == 0 ? QByteArray("/")
                                                   : given.left(slash);
            m_native =
                options.create && (nothing || (errno == ENOENT && ::lstat(given.constData(), &st) != 0))
                    ? realPathOfName(folder)
                    : QByteArray();
            if (m_native.isEmpty())
                return fail(NotFound, QStringLiteral("No file %1").arg(path));
            if (!m_native.endsWith('/'))
                m_native += '/';
            m_native += given.mid(slash + 1);
        }
    }
    m_target = QFile::decodeName(m_native);
    // Everything that follows names the file by its real path.
    m_dir = AT_FDCWD;
    m_name = m_native;
    return lock(options, fd) && seamAllows(Step::Locked);
}

bool FileChange::openAt(int folder, const QString &name, const Options &options)
{
    m_name = QFile::encodeName(name);
    m_dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    QByteArray folderPath = m_dir >= 0 ? realPathOf(m_dir) : QByteArray();
    m_native = folderPath + (folderPath.endsWith('/') ? "" : "/") + m_name;
    m_target = QFile::decodeName(m_native);
    if (m_dir < 0 || folderPath.isEmpty())
        return fail(Refused, QStringLiteral("Cannot write %1: its folder is not open").arg(m_target));
    if (m_name.isEmpty() || m_name.contains('/') || m_name == "." || m_name == "..")
        return fail(Refused, QStringLiteral("Not a file name: %1").arg(name));
    if (!identify(m_dir, m_folderId))
        return fail(Refused,
                    QStringLiteral("Cannot open the folder of %1 (%2)").arg(m_target, systemText(errno)));
    return lock(options, -1) && seamAllows(Step::Locked);
}

bool FileChange::lock(const Options &options, int opened)
{
    m_keepTime = options.keepTime;
    m_create = options.create;
    m_overwrite = options.overwrite;
    m_replaceLinked = options.replaceLinked;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.waitMs);
    bool waited = false;
    struct stat named {};
    for (;;) {
        m_fd = opened >= 0 ? opened
                           : ::openat(m_dir, m_name.constData(),
                                      O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        opened = -1;
        if (m_fd < 0) {
            const int error = errno;
            if (error == ENOENT && m_create)
                return true; // made new when committed
            if (error == ELOOP && m_folderId.known())
                return fail(Refused, QStringLiteral("A link stands at the name of %1").arg(m_target));
            if (error == ENOENT || error == ELOOP)
                return fail(NotFound, QStringLiteral("No file ") + m_target);
            struct stat any {};
            if (::fstatat(m_dir, m_name.constData(), &any, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(any.st_mode))
                return fail(Refused, QStringLiteral("Not a file: ") + m_target);
            if (error == EACCES || error == EROFS || error == EPERM)
                return fail(Refused, QStringLiteral("The file is read-only: ") + m_target);
            return fail(Refused, QStringLiteral("Cannot open %1 (%2)").arg(m_target, systemText(error)));
        }
        // One look tells the kind of file, its mode and its identity.
        struct statx seen {};
        if (::statx(m_fd, "", AT_EMPTY_PATH,
                    STATX_TYPE | STATX_MODE | STATX_UID | identityFields() | mountIdFields(), &seen) != 0)
            return fail(Refused, QStringLiteral("Cannot open %1 (%2)").arg(m_target, systemText(errno)));
        if (!S_ISREG(seen.stx_mode))
            return fail(Refused, QStringLiteral("Not a file: ") + m_target);
        struct stat st {};
        st.st_mode = seen.stx_mode;
        st.st_uid = seen.stx_uid;
        if (isReadOnly(st))
            return fail(Refused, QStringLiteral("The file is read-only: ") + m_target);
        identifySeen(m_fd, seen, m_id);
        m_mount = mountKeyOf(seen);
        // Asked only where the file system has no identity of its own: the
        // drivers that misplace writes are among those.
        m_freshRuns = !m_id.fileSystem.known() && freshWriteRuns(m_fd);
        m_renameStamps = !m_id.fileSystem.known() && mountLacks(Ability::RenameKeepsTimes);
        // A change of this file waiting in a batch of this program ends first.
        if (!settlePending(m_id, [&] { return waited || (waited = true, seamAllows(Step::Waiting)); }))
            return false;
        if (!waitForLock(deadline, waited))
            return false;
        // Still the file of that name: a writer before this one may have
        // put a new file in its place. (This look is taken with the lock
        // held: it is the file as this writer locked it.)
        if (::fstatat(m_dir, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            quint64(named.st_dev) == m_id.device && quint64(named.st_ino) == m_id.inode)
            break;
        ::close(m_fd);
        m_fd = -1;
        if (std::chrono::steady_clock::now() > deadline)
            return fail(Busy, QStringLiteral("Another program is writing the file: ") + m_target);
    }
    bool recovered = false;
    if (!recover(recovered))
        return false;
    // Where recovery changed the file, it is looked at again.
    if (recovered && ::fstat(m_fd, &named) != 0)
        return fail(CannotWrite, QStringLiteral("Cannot read %1 (%2)").arg(m_target, systemText(errno)));
    m_read = m_expected = seenAs(named);
    m_size = named.st_size;
    m_modified = named.st_mtim;
    m_mode = named.st_mode & 07777;
    m_uid = named.st_uid;
    m_gid = named.st_gid;
    m_links = unsigned(named.st_nlink);
    return true;
}

bool FileChange::mountLacks(Ability ability) const
{
    return m_mount ? mountLacksOn(m_fd, *m_mount, ability) : fileid::mountLacks(m_fd, {}, ability);
}

void FileChange::noteMountLacks(Ability ability) const
{
    if (m_mount)
        noteMountLacksOn(*m_mount, ability);
    else
        fileid::noteMountLacks(m_fd, {}, ability);
}

bool FileChange::waitForLock(std::chrono::steady_clock::time_point deadline, bool &waited)
{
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
        // No lock of this program is held while it waits: the files its
        // batches hold are made durable and let go first, so two programs
        // that take the same files in opposite orders never wait for each
        // other.
        settleAllPending();
        if (std::chrono::steady_clock::now() > deadline)
            return fail(Busy, QStringLiteral("Another program is writing the file: ") + m_target);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        wait = qMin(wait * 2, 20);
    }
    return true;
}

bool FileChange::recover(bool &found)
{
    QString why;
    if (!recoverFile(m_fd, m_id, &why, found))
        return fail(CannotWrite, why);
    return true;
}

bool FileChange::copy(qint64 offset, qint64 length)
{
    if (failed())
        return false;
    if (offset < 0 || length < 0 || offset > m_size - length)
        return fail(CannotWrite, QStringLiteral("Cannot copy beyond the end of ") + m_target);
    if (length == 0)
        return true;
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
    m_sources.push_back(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(Refused, QStringLiteral("Not a file: ") + source);
    if (st.st_size > 0)
        m_pieces.push_back({0, qint64(st.st_size), {}, fd});
    m_newLength += st.st_size;
    return true;
}

QByteArray FileChange::read(qint64 offset, qint64 length) const
{
    QByteArray bytes(qMax<qint64>(length, 0), Qt::Uninitialized);
    const qint64 got = m_fd >= 0 ? readAt(m_fd, bytes.data(), bytes.size(), offset) : -1;
    bytes.truncate(qMax<qint64>(got, 0));
    return bytes;
}

QByteArray FileChange::folder() const
{
    const qsizetype slash = m_native.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : m_native.left(slash);
}

bool FileChange::unchanged(const FileVersion &expected) const
{
    FileVersion now;
    return lookAt(m_fd, now) && now == expected;
}

bool FileChange::stillAsLeft(const FileVersion &expected) const
{
    struct stat held {
    }, named{};
    return ::fstat(m_fd, &held) == 0 && seenAs(held) == expected &&
           ::fstatat(m_dir, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(held, named);
}

bool FileChange::changedMeanwhile(bool afterWrite)
{
    fail(ChangedMeanwhile,
         QStringLiteral("%1 was changed meanwhile by another program, which does not wait for "
                        "this one; that program's change stays")
             .arg(m_target));
    if (m_way == Way::Beside) {
        m_new.drop();
        return false;
    }
    if (afterWrite && m_touched && m_fd >= 0) {
        // The other program's change stays whole: the old bytes go back only
        // where every byte this writer wrote is still there and the file
        // has the length it left (the other change lies elsewhere);
        // otherwise the file stays as the two left it.
        m_journal->undoWhereUnchanged(m_fd, m_recordAt);
        m_touched = false;
    }
    return false;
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
    // step) unless the caller wants it written over the file. A file with
    // other names is changed in place, so they all see the change, unless it
    // is a job's own output, whose other names keep what they hold.
    const bool linked = m_links > 1;
    const bool newFileWanted = (moved >= 0 || (!kept && !m_overwrite)) && !linked;
    if (m_fd < 0 || newFileWanted || (linked && m_replaceLinked)) {
        switch (beside()) {
        case Made::Done:
            return true;
        case Made::Failed:
            return false;
        case Made::InPlace:
            if (linked && m_replaceLinked)
                return fail(Refused, QStringLiteral("Cannot replace %1, which has other names, by a new file "
                                                    "(its folder takes none, or not with its owner and "
                                                    "attributes)")
                                         .arg(m_target));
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
        m_oldBytes.clear();
        qint64 at = 0;
        for (const Piece &p : m_pieces) {
            // New bytes the file holds already change nothing. The old
            // bytes read for that go on record as they are.
            QByteArray old;
            if (p.from < 0 && at < m_size)
                old = read(at, qMin(p.length, m_size - at));
            const bool same = p.kept(at) || (p.from < 0 && old == p.bytes);
            if (!same) {
                m_ranges.push_back({at, qBound<qint64>(0, m_size - at, p.length), p.length});
                m_oldBytes.push_back(std::move(old));
            }
            at += p.length;
        }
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
    u.folder = m_folderId;
    u.oldLength = m_size;
    u.newLength = m_newLength;
    u.oldTime = m_modified;
    u.keepTime = m_keepTime;
    u.ranges = m_ranges;
    m_change = newChangeNumber();
    u.change = m_change;
    QString why;
    m_recordAt = m_journal->addUndo(
        u,
        [this](RecordWriter &record) {
            m_sums.assign(m_ranges.size(), {0, 0});
            for (size_t i = 0; i < m_ranges.size(); ++i) {
                const UndoRecord::Range &r = m_ranges[i];
                const QByteArray *old = i < m_oldBytes.size() ? &m_oldBytes[i] : nullptr;
                const bool oldOnRecord = old && old->size() == r.oldLength
                                             ? record.add(old->constData(), r.oldLength, &m_sums[i].first)
                                             : record.addFrom(m_fd, r.offset, r.oldLength, &m_sums[i].first);
                if (!oldOnRecord || !addNew(record, r.offset, r.newLength, &m_sums[i].second))
                    return false;
            }
            return true;
        },
        &m_dataAt, &why);
    m_oldBytes.clear();
    if (m_recordAt < 0)
        return fail(CannotWrite, why);
    m_way = Way::InPlace;
    // The old bytes on record are the file's only while no other program
    // wrote into it as they were read. (Where another file was put at its
    // name, the last look before the change is reported sees it.)
    if (!unchanged(m_read))
        return changedMeanwhile(false);
    return putChangeMark();
}

bool FileChange::putChangeMark()
{
    ChangeMark mark;
    mark.file = identityCheck(m_id);
    mark.change = m_change;
    mark.oldLength = m_size;
    mark.newLength = m_newLength;
    // The ranges, each with the checksums of its old and new bytes taken as
    // they went into the record; more than two are joined in two spans,
    // split where they lie farthest apart (a tag at the start, a record at
    // the end), with what lies between ranges, the same in the old and the
    // new file.
    size_t split = m_ranges.size();
    if (m_ranges.size() > kMarkSpans) {
        qint64 widest = -1;
        for (size_t i = 1; i < m_ranges.size(); ++i) {
            const qint64 gap = m_ranges[i].offset - (m_ranges[i - 1].offset + m_ranges[i - 1].oldLength);
            if (gap > widest) {
                widest = gap;
                split = i;
            }
        }
    }
    const auto addSpan = [&](size_t from, size_t to) {
        ChangeMark::Span span{m_ranges[from].offset, 0, 0, 0, 0};
        qint64 end = span.offset;
        for (size_t i = from; i < to; ++i) {
            const UndoRecord::Range &r = m_ranges[i];
            // The unchanged bytes before the range (the file is not touched yet).
            const qint64 between = r.offset - end;
            quint32 gap = 0;
            if (!checksumOf(m_fd, end, between, gap))
                return false;
            span.oldSum = quint32(::crc32_combine(::crc32_combine(span.oldSum, gap, z_off_t(between)),
                                                  m_sums[i].first, z_off_t(r.oldLength)));
            span.newSum = quint32(::crc32_combine(::crc32_combine(span.newSum, gap, z_off_t(between)),
                                                  m_sums[i].second, z_off_t(r.newLength)));
            span.oldLength += between + r.oldLength;
            span.newLength += between + r.newLength;
            end = r.offset + r.oldLength;
        }
        mark.spans.push_back(span);
        return true;
    };
    bool summed = true;
    if (split >= m_ranges.size()) {
        for (size_t i = 0; i < m_ranges.size() && summed; ++i)
            summed = addSpan(i, i + 1);
    } else {
        summed = addSpan(0, split) && addSpan(split, m_ranges.size());
    }
    if (!summed)
        return fail(CannotWrite, QStringLiteral("Cannot read %1 (%2)").arg(m_target, systemText(errno)));
    // A mount that keeps no user attributes is asked once.
    if (!mountLacks(Ability::UserAttributes)) {
        if (putMark(m_fd, mark)) {
            m_marked = true;
        } else if (errno == ENOSPC || errno == EDQUOT || errno == EIO) {
            // A disk that takes no more: nothing is written that a mark could not go with.
            return fail(
                CannotWrite,
                QStringLiteral("Cannot mark %1 as being written (%2)").arg(m_target, systemText(errno)));
        } else if (errno == ENOTSUP || errno == EOPNOTSUPP) {
            noteMountLacks(Ability::UserAttributes);
        }
    }
    // Elsewhere (a file system that keeps no attributes, or none of a
    // user's) only this station's journal tells that the file is changing.
    // The mark moved the change time: this is the file as this writer left it.
    if (!lookAt(m_fd, m_expected))
        return fail(CannotWrite, QStringLiteral("Cannot read %1 (%2)").arg(m_target, systemText(errno)));
    return true;
}

bool FileChange::addNew(RecordWriter &record, qint64 from, qint64 length, quint32 *sum) const
{
    qint64 at = 0;
    for (const Piece &p : m_pieces) {
        const qint64 skip = qMax<qint64>(0, from - at);
        const qint64 n = qMin(p.length - skip, from + length - at - skip);
        at += p.length;
        if (n <= 0)
            continue;
        const bool ok = p.from < 0 ? record.add(p.bytes.constData() + skip, n, sum)
                                   : record.addFrom(p.source >= 0 ? p.source : m_fd, p.from + skip, n, sum);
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
    const Made made = makeNewFile();
    if (made != Made::Done)
        return made;
    m_way = Way::Beside;
    if (!seamAllows(Step::Journaled))
        return Made::Failed;
    const int out = m_new.handle();
    if (!writePieces(out, 0, m_newLength, 0)) {
        fail(CannotWrite,
             QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(errno)));
        m_new.drop();
        return Made::Failed;
    }
    noteDisk(DiskEvent::FileWritten, m_new.path());
    // On to the disk now: the sync of the batch's round then waits for less.
    ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (m_fd >= 0) {
        // A new file that cannot carry the old one's owner and attributes
        // would take them from the file: it changes in place instead.
        QString why;
        if (!copyAttributes(why)) {
            m_new.drop();
            m_way = Way::Undecided;
            return Made::InPlace;
        }
        if (m_keepTime && !setModified(out, m_modified)) {
            fail(CannotWrite, QStringLiteral("Cannot give the new file of %1 its time (%2)")
                                  .arg(m_target, systemText(errno)));
            m_new.drop();
            return Made::Failed;
        }
    }
    if (!seamAllows(Step::Written)) {
        if (!killed())
            m_new.drop();
        return Made::Failed;
    }
    return Made::Done;
}

FileChange::Made FileChange::makeNewFile()
{
    NewFileRecord record;
    record.folder = m_folderId;
    if (m_fd >= 0) {
        record.file = m_id;
        record.realPath = m_native;
        record.oldLength = m_read.size;
        record.oldModified = m_read.modifiedNs;
    }
    QString why;
    switch (m_new.make(m_dir, m_native, m_target, record, m_journal, &why)) {
    case NewFile::Made::Done:
        return Made::Done;
    case NewFile::Made::Refused:
        // A folder this program cannot write in: the file changes in place.
        if (m_fd >= 0)
            return Made::InPlace;
        fail(Refused, why);
        return Made::Failed;
    case NewFile::Made::Failed:
        break;
    }
    fail(CannotWrite, why);
    return Made::Failed;
}

bool FileChange::copyAttributes(QString &why)
{
    const int out = m_new.handle();
    struct stat made {};
    if (::fstat(out, &made) != 0)
        return false;
    // The owner where this program may give it; the permissions after it,
    // since a change of owner may clear some of them.
    if ((made.st_uid != m_uid || made.st_gid != m_gid) && ::fchown(out, m_uid, m_gid) != 0)
        return false;
    // Asked only where the new file differs: a file system that keeps no
    // permissions (FAT, exFAT) shows every file alike and refuses to change them.
    if ((made.st_mode & 07777) != (m_mode & 07777) && ::fchmod(out, m_mode) != 0)
        return false;
    // A change's mark belongs to the file it was put on, never to a copy.
    return copyExtendedAttributes(m_fd, out, why, kChangeMarkName);
}

bool FileChange::journaled()
{
    if (failed())
        return false;
    return m_way != Way::InPlace || seamAllows(Step::Journaled);
}

bool FileChange::apply()
{
    if (failed())
        return false;
    if (m_way != Way::InPlace)
        return true;
    // Nothing is written into a file another program changed since this
    // writer read it.
    if (!unchanged(m_expected))
        return changedMeanwhile(false);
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
        at += r.oldLength;
        const WriteRun run(m_fd, m_freshRuns, r.offset);
        ok = ok && run.handle() >= 0 &&
             (fromJournal ? copyRange(m_journal->handle(), at, run.handle(), r.offset, r.newLength)
                          : writePieces(run.handle(), r.offset, r.newLength, r.offset));
        at += r.newLength;
    }
    if (ok && m_newLength != m_size)
        ok = setLength(m_fd, m_newLength);
    if (ok && m_keepTime)
        ok = setModified(m_fd, m_modified);
    if (!ok) {
        fail(CannotWrite, QStringLiteral("Cannot write %1 (%2)").arg(m_target, systemText(errno)));
        undo();
        return false;
    }
    // The file as this writer left it: what it is checked against until the change ends.
    lookAt(m_fd, m_expected);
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
        if (!m_new.nameBeside()) {
            fail(CannotReplace, QStringLiteral("Cannot replace %1 (%2)").arg(m_target, systemText(errno)));
            m_new.drop();
            return false;
        }
        if (!seamAllows(Step::Named)) {
            if (!killed())
                m_new.drop();
            return false;
        }
        if (!replaceReal())
            return false;
    } else if (!seamAllows(Step::Placing)) {
        if (!killed())
            m_new.drop();
        return false;
    } else if (!m_new.takeName()) {
        // A new file never takes the place of one another program made meanwhile.
        fail(CannotReplace, errno == EEXIST
                                ? QStringLiteral("Another program made %1 meanwhile").arg(m_target)
                                : QStringLiteral("Cannot make %1 (%2)").arg(m_target, systemText(errno)));
        m_new.drop();
        return false;
    }
    noteDisk(DiskEvent::Renamed, m_native);
    m_placed = true;
    // The new file as this writer placed it.
    lookAt(m_new.handle(), m_expected);
    return true;
}

bool FileChange::replaceReal()
{
    // The name must still hold the file this writer locked and read, as it read it.
    if (!stillAsLeft(m_read))
        return changedMeanwhile(false);
    if (!seamAllows(Step::Placing)) {
        if (!killed())
            m_new.drop();
        return false;
    }
    struct stat made {};
    const bool madeSeen = ::fstat(m_new.handle(), &made) == 0;
    bool exchanged = false;
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME, &before);
    if (!m_new.replace(&exchanged)) {
        fail(CannotReplace, QStringLiteral("Cannot replace %1 (%2)").arg(m_target, systemText(errno)));
        m_new.drop();
        return false;
    }
    if (!exchanged)
        return replacedUnchanged(before, madeSeen ? &made : nullptr);
    // The old file stands beside now, still named: where another program
    // wrote into it, or put its own file at the name, in the moment between
    // the look above and the exchange, the two go back.
    struct stat held {
    }, beside{};
    if (::fstat(m_fd, &held) != 0 ||
        ::fstatat(m_dir, m_new.name().constData(), &beside, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isSameFile(held, beside) || !sameBytesStamp(held, m_read)) {
        m_new.exchangeBack();
        return changedMeanwhile(false);
    }
    // The replaced file's name beside goes (or stays on record for the next start).
    m_new.removeBeside(m_id);
    return true;
}

bool FileChange::replacedUnchanged(const timespec &before, const struct stat *madeBefore)
{
    // Without an exchange the replaced file has no name once renamed over,
    // and nothing can give it one again; but this writer holds it open.
    // Another program that wrote into it in the moment between the look
    // and the rename finds its bytes at the name again: copied there over
    // the replacement, under the time it left.
    struct stat held {};
    if (::fstat(m_fd, &held) != 0)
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
    if (sameBytesStamp(held, m_read))
        return true;
    // Where the rename stamped it, a time of that moment (the file system
    // keeps times in steps of up to 2 s) and its length tell what can be told.
    if ((m_renameStamps || madeStamped) && held.st_size == m_read.size) {
        timespec after{};
        ::clock_gettime(CLOCK_REALTIME, &after);
        constexpr qint64 kStep = 2000000000;
        const qint64 stamp = qint64(held.st_mtim.tv_sec) * 1000000000 + held.st_mtim.tv_nsec;
        if (stamp >= qint64(before.tv_sec) * 1000000000 + before.tv_nsec - kStep &&
            stamp <= qint64(after.tv_sec) * 1000000000 + after.tv_nsec + kStep)
            return true;
    }
    const WriteRun run(made, m_freshRuns, 0);
    const bool back = run.handle() >= 0 && copyRange(m_fd, 0, run.handle(), 0, held.st_size) &&
                      setLength(made, held.st_size) && setModified(made, held.st_mtim) &&
                      syncToDisk(made, false, DiskEvent::FileSynced, m_native);
    if (!back)
        noteJournal(QStringLiteral("Safe-write: %1 was written by another program while it was being "
                                   "replaced, and its bytes could not be put back at its name (%2)")
                        .arg(m_target, systemText(errno)));
    return changedMeanwhile(false);
}

bool FileChange::placed()
{
    if (failed())
        return false;
    if (m_way == Way::Nothing)
        return true;
    seamAllows(Step::Placed);
    if (killed())
        return false;
    // The change is reported durable only while the name leads to the file
    // it is in, as this writer left it.
    if (m_way == Way::InPlace && !stillAsLeft(m_expected))
        return changedMeanwhile(true);
    if (m_way == Way::Beside) {
        struct stat made {
        }, named{};
        if (::fstat(m_new.handle(), &made) != 0 ||
            ::fstatat(m_dir, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !isSameFile(made, named) || seenAs(made) != m_expected)
            return fail(
                ChangedMeanwhile,
                QStringLiteral("%1 was changed meanwhile by another program, which does not wait for "
                               "this one, once the new file was in place; that program's change stays")
                    .arg(m_target));
    }
    return true;
}

void FileChange::folderNotSynced(int error)
{
    // The new file stands at its name, whole and synced: the change is
    // made. Where the file system journals its names (ext4, XFS, btrfs) a
    // sync of the file puts the rename on the disk with it.
    const bool fileSynced =
        m_new.handle() >= 0 && syncToDisk(m_new.handle(), false, DiskEvent::FileSynced, m_native);
    noteJournal(
        QStringLiteral("Safe-write: the folder of %1 could not be synced (%2); the new file stands at "
                       "its name%3")
            .arg(m_target, systemText(error),
                 fileSynced ? QString() : QStringLiteral(", but may not survive a power cut")));
}

void FileChange::undo()
{
    if (m_way == Way::Beside) {
        m_new.drop();
        return;
    }
    if (m_way != Way::InPlace || !m_touched || m_fd < 0 || killed())
        return;
    QString why;
    if (!m_journal->undo(m_fd, m_recordAt, &why)) {
        m_journal->keep(m_id); // for the next start to make the file whole
        m_kept = true;
    }
    m_touched = false;
}

int FileChange::takeOldFile()
{
    if (m_way != Way::Beside || !m_placed)
        return -1;
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileChange::closeAndUnlock()
{
    // A new file beside that was not placed goes; one placed is let go.
    m_new.drop();
    // The change has ended, made or undone: its mark goes, then its record,
    // before the file is let go.
    if (m_marked && !m_kept && m_fd >= 0)
        clearMark(m_fd);
    m_marked = false;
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
    m_new.abandon();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_marked = false;
    if (m_journal)
        m_journal->abandon();
    m_journal.reset();
}

} // namespace tvl::safewrite
