/*
 * Keeps the undo of in-place changes and the names of new files in a journal file, and puts old
 * bytes back from it. Each file a record is for gets a hard link to the journal, named after the
 * file's identity; a record counts only while such a name leads to the journal, so finish() and
 * emptyIfIdle() retire records by removing names and cutting the file. m_mutex guards each
 * journal's descriptor, names and end. sync() flushes the file, and its folder once new names were
 * made. undo() either restores a record whole (putBack) or only where the file still holds what
 * the change wrote (putBackWritten).
 */
#include "platform/safewrite/WriteJournal.h"

#include "platform/fileid/Rename.h"
#include "platform/fileid/WriteRun.h"
#include "platform/safewrite/WriteSeam.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tvl::safewrite {

using fileid::FileId;
using fileid::identifyName;
using fileid::WriteRun;
using shell::copyRange;
using shell::readAt;
using shell::setLength;
using shell::setModified;
using shell::systemText;

namespace {

// Guards currentFolder, which stays empty until journalFolder() first runs or
// changeJournalFolder() sets it.
std::mutex folderMutex;
QString currentFolder;

// Always returns false, so callers can return it directly; why may be null.
bool failWith(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

// Uses XDG_STATE_HOME, or HOME plus /.local/state when it is unset or empty, with a fixed subpath
// after it.
QString earlyJournalFolder()
{
    QByteArray state = qgetenv("XDG_STATE_HOME");
    if (state.isEmpty())
        state = qgetenv("HOME") + "/.local/state";
    return QFile::decodeName(state) + QStringLiteral("/tavolier/Journal");
}

QString journalFolder()
{
    std::lock_guard lock(folderMutex);
    // The first call fixes the early folder; later calls return whatever changeJournalFolder()
    // set.
    if (currentFolder.isEmpty())
        currentFolder = earlyJournalFolder();
    return currentFolder;
}

// Returns false when the folder is unchanged. A journal already open keeps its folder: openFile()
// reads it only when it opens the file.
bool changeJournalFolder(const QString &folder)
{
    std::lock_guard lock(folderMutex);
    if (folder == currentFolder)
        return false;
    currentFolder = folder;
    return true;
}

QByteArray linkName(const FileId &file)
{
    // Without a known file system, the name uses the device number. Otherwise it uses the
    // identity's text up to its first ':' (the whole text if there is none) and the inode.
    if (!file.fileSystem.known())
        return legacyLinkName(file);
    const QByteArray text = file.text();
    return "f-" + text.left(text.indexOf(':')) + '-' + QByteArray::number(file.inode);
}

QByteArray legacyLinkName(const FileId &file)
{
    return "f-" + QByteArray::number(file.device) + '-' + QByteArray::number(file.inode);
}

namespace {

// length old bytes of the journal from `from` into the open file fd at
// `at`, through a run of writes that lands where asked (WriteRun.h).
bool putOldBytes(int journal, qint64 from, int fd, qint64 at, qint64 length, bool freshRuns)
{
    // Nothing to copy counts as success, and no write run is opened.
    if (length <= 0)
        return true;
    WriteRun run(fd, freshRuns, at);
    return run.handle() >= 0 && copyRange(journal, from, run.handle(), at, length) && run.finish();
}

} // namespace

// Restores the record whole: every range's old bytes, then the old length (which drops bytes the
// change wrote past it), the given modification time, and a sync.
bool putBack(int journal, const StoredRecord &r, int fd, const timespec &time, bool freshRuns, QString *why)
{
    const UndoRecord &u = r.undo;
    for (size_t i = 0; i < u.ranges.size(); ++i) {
        const UndoRecord::Range &range = u.ranges[i];
        if (!putOldBytes(journal, r.oldBytesAt(i), fd, range.offset, range.oldLength, freshRuns))
            return failWith(why, QStringLiteral("Cannot put back the old bytes of %1 (%2)")
                                     .arg(QFile::decodeName(u.path), systemText(errno)));
    }
    if (!setLength(fd, u.oldLength) || !setModified(fd, time) ||
        !syncToDisk(fd, false, DiskEvent::FileSynced, u.path))
        return failWith(
            why, QStringLiteral("Cannot put back %1 (%2)").arg(QFile::decodeName(u.path), systemText(errno)));
    return true;
}

namespace {

// The parts of the range i of the undo r (of the journal) whose bytes the
// open file fd of `size` bytes still holds as the change wrote them: each
// as its offset in the range and its length.
bool writtenParts(int journal, const StoredRecord &r, size_t i, int fd, qint64 size,
                  std::vector<std::pair<qint64, qint64>> &parts)
{
    const UndoRecord::Range &range = r.undo.ranges[i];
    // Only the bytes the file still has are compared. With size 100, offset 90 and newLength 20,
    // ten bytes are compared; an offset at or past the end compares none.
    const qint64 length = qBound<qint64>(0, size - range.offset, range.newLength);
    QByteArray file, written;
    qint64 from = -1; // where the part being found began
    // Compares in 1 MiB chunks. from carries across chunks, so a matching run that spans a chunk
    // boundary stays one part.
    for (qint64 done = 0; done < length;) {
        const qint64 n = qMin<qint64>(length - done, 1 << 20);
        file.resize(n);
        written.resize(n);
        if (readAt(fd, file.data(), n, range.offset + done) != n ||
            readAt(journal, written.data(), n, r.newBytesAt(i) + done) != n)
            return false;
        for (qint64 k = 0; k < n; ++k) {
            const bool same = file[k] == written[k];
            if (same && from < 0)
                from = done + k;
            // A mismatch closes the open run. For file bytes "abXd" against written "abcd", the
            // parts are (0,2) and (3,1).
            if (!same && from >= 0) {
                parts.emplace_back(from, done + k - from);
                from = -1;
            }
        }
        done += n;
    }
    if (from >= 0)
        parts.emplace_back(from, length - from);
    return true;
}

} // namespace

// Puts old bytes back only where the file still holds the change's bytes, so what another writer
// wrote since then stays. The file's modification time is kept as found.
bool putBackWritten(int journal, const StoredRecord &r, int fd, bool freshRuns, QString *why)
{
    const UndoRecord &u = r.undo;
    const auto failed = [&] {
        return failWith(why, QStringLiteral("Cannot put back the old bytes of %1 (%2)")
                                 .arg(QFile::decodeName(u.path), systemText(errno)));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed();
    const qint64 size = st.st_size;
    // The old length where only the change's bytes go or come back with
    // it: bytes past it that all hold what the change wrote, or the length
    // the change gave the file, which it still has.
    bool cutOwn = size > u.oldLength;
    for (size_t i = 0; i < u.ranges.size(); ++i) {
        std::vector<std::pair<qint64, qint64>> parts;
        if (!writtenParts(journal, r, i, fd, size, parts))
            return failed();
        const UndoRecord::Range &range = u.ranges[i];
        qint64 ownPast = 0; // bytes of the change's past the old length, in this range
        for (const auto &[from, length] : parts) {
            // Only the part of a run that lies within the old range gets old bytes. With oldLength
            // 5 and a part at 3 of length 4, two bytes are put back.
            const qint64 old = qBound<qint64>(0, range.oldLength - from, length);
            if (!putOldBytes(journal, r.oldBytesAt(i) + from, fd, range.offset + from, old, freshRuns))
                return failed();
            const qint64 end = range.offset + from + length;
            // Counts bytes of this run past the old file length. With oldLength 100, offset 95 and
            // a part (0,10), this adds 105 - 100 = 5.
            if (end > u.oldLength)
                ownPast += end - qMax(u.oldLength, range.offset + from);
        }
        // Bytes the file holds past the old length in this range: if fewer of them match the
        // change than there are, some were written by someone else, and the file is not cut.
        if (range.offset + range.newLength > u.oldLength &&
            ownPast < qMin(size, range.offset + range.newLength) - qMax(u.oldLength, range.offset))
            cutOwn = false;
    }
    // The change shortened the file, and the file still has exactly the length the change gave it.
    const bool grownBack = size < u.oldLength && size == u.newLength;
    if (cutOwn || grownBack) {
        if (!setLength(fd, u.oldLength))
            return failed();
        // Old bytes past the length the change gave, which it cut off.
        for (size_t i = 0; grownBack && i < u.ranges.size(); ++i) {
            const UndoRecord::Range &range = u.ranges[i];
            // Old bytes that lay past the shortened end. With offset 50, oldLength 30 and size 60,
            // 20 bytes go back from journal offset oldBytesAt + 10.
            const qint64 from = qMax(range.offset, size);
            const qint64 length = range.offset + range.oldLength - from;
            if (!putOldBytes(journal, r.oldBytesAt(i) + (from - range.offset), fd, from, length, freshRuns))
                return failed();
        }
    }
    if (!setModified(fd, st.st_mtim) || !syncToDisk(fd, false, DiskEvent::FileSynced, u.path))
        return failed();
    return true;
}

// Names marked kept stay on the disk; all others are removed before the journal itself goes.
WriteJournal::~WriteJournal()
{
    if (m_fd < 0)
        return;
    for (const QByteArray &link : m_links)
        if (std::find(m_kept.begin(), m_kept.end(), link) == m_kept.end())
            ::unlink(link.constData());
    // A name that stays keeps the journal for the next start. Its own name
    // goes once it is closed (a mount may refuse to remove an open file:
    // SMB), when no record in it counts any more.
    ::close(m_fd);
    shell::removeClosed(AT_FDCWD, m_name);
}

// Opens lazily and does nothing once open. The name joins the pid and a random base-36 number;
// O_EXCL retries a taken name, up to ten opens in all.
bool WriteJournal::openFile(QString *why)
{
    if (m_fd >= 0)
        return true;
    const QString folder = journalFolder();
    if (!QDir().mkpath(folder))
        return failWith(why, QStringLiteral("Cannot make the journal folder ") + folder);
    m_base = QFile::encodeName(folder) + '/';
    identifyName(m_base, m_folderId);
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_name = m_base + "j-" + QByteArray::number(::getpid()) + '-' +
                 QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        m_fd = ::open(m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 && (errno != EEXIST || attempt > 8))
            return failWith(why, QStringLiteral("Cannot write the journal %1 (%2)")
                                     .arg(QFile::decodeName(m_name), systemText(errno)));
    }
    // The lock tells every other program that this journal's writer lives.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before unlink and close can change it.
        const int error = errno;
        ::unlink(m_name.constData());
        ::close(m_fd);
        m_fd = -1;
        return failWith(why, QStringLiteral("Cannot lock the journal %1 (%2)")
                                 .arg(QFile::decodeName(m_name), systemText(error)));
    }
    // A new name was made, so the next sync must sync the folder too.
    m_end = 0;
    m_dirty = true;
    return true;
}

qint64 WriteJournal::size() const
{
    std::lock_guard lock(m_mutex);
    return m_end;
}

// Returns the record's offset, or -1. The data callback writes both the old and the new bytes of
// each range. On any failure the file is cut back to the record's start, and m_end moves only
// after both the record and its link succeed.
qint64 WriteJournal::addUndo(const UndoRecord &record, const std::function<bool(RecordWriter &)> &data,
                             qint64 *dataAt, QString *why)
{
    std::lock_guard lock(m_mutex);
    if (!openFile(why))
        return -1;
    qint64 dataLength = 0;
    for (const UndoRecord::Range &r : record.ranges)
        dataLength += r.oldLength + r.newLength;
    const qint64 at = m_end;
    RecordWriter writer(m_fd, at, StoredRecord::Undo, undoHead(record), dataLength);
    if (!data(writer) || !writer.finish()) {
        const int error = errno;
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, at);
        failWith(why, QStringLiteral("Cannot write the journal (%1)").arg(systemText(error)));
        return -1;
    }
    if (!addLink(record.file, why)) {
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, at);
        return -1;
    }
    m_end = writer.end();
    if (dataAt)
        *dataAt = writer.dataAt();
    return at;
}

// The record carries no data. A link is made only for a file whose identity is known.
bool WriteJournal::addNewFile(const NewFileRecord &record, QString *why)
{
    std::lock_guard lock(m_mutex);
    if (!openFile(why))
        return false;
    RecordWriter writer(m_fd, m_end, StoredRecord::NewFile, newFileHead(record), 0);
    if (!writer.finish()) {
        const int error = errno;
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_end);
        return failWith(why, QStringLiteral("Cannot write the journal (%1)").arg(systemText(error)));
    }
    if (record.file.known() && !addLink(record.file, why)) {
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_end);
        return false;
    }
    m_end = writer.end();
    return true;
}

// The caller holds m_mutex. A name already made is reused; a new one marks the folder dirty for
// the next sync.
bool WriteJournal::addLink(const FileId &file, QString *why)
{
    const QByteArray link = m_base + linkName(file);
    if (std::find(m_links.begin(), m_links.end(), link) != m_links.end())
        return true;
    if (::link(m_name.constData(), link.constData()) != 0)
        return failWith(why, QStringLiteral("Cannot write the journal %1 (%2)")
                                 .arg(QFile::decodeName(link), systemText(errno)));
    m_links.push_back(link);
    m_dirty = true;
    return true;
}

bool WriteJournal::sync(QString *why)
{
    // Records added meanwhile belong to changes of a later round, which
    // syncs the journal again: the lock is not held while the disk works.
    int fd = -1;
    bool names = false;
    QByteArray journal;
    QByteArray folder;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return true;
        // A duplicate descriptor stays valid even if abandon() closes m_fd while the disk works.
        fd = ::dup(m_fd);
        names = std::exchange(m_dirty, false);
        journal = m_name;
        folder = m_base;
    }
    int error = 0;
    QString what = QStringLiteral("the journal");
    if (fd < 0 || !syncToDisk(fd, true, DiskEvent::JournalSynced, journal)) {
        error = errno;
    } else if (names) {
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || !syncToDisk(dir, false, DiskEvent::JournalFolderSynced, folder)) {
            error = errno;
            what = QStringLiteral("the journal folder");
        }
        if (dir >= 0)
            ::close(dir);
    }
    if (fd >= 0)
        ::close(fd);
    if (!error)
        return true;
    std::lock_guard lock(m_mutex);
    // The folder is marked dirty again, so the next sync retries it.
    m_dirty = m_dirty || names;
    return failWith(why, QStringLiteral("Cannot write %1 (%2)").arg(what, systemText(error)));
}

bool WriteJournal::undo(int fd, qint64 at, bool freshRuns, bool asLeft, QString *why) const
{
    std::lock_guard lock(m_mutex);
    StoredRecord r;
    // The record is read afresh from the journal at its offset; only an undo record can be
    // applied.
    if (m_fd < 0 || !readRecordAt(m_fd, at, r) || r.kind != StoredRecord::Undo)
        return failWith(why, QStringLiteral("Cannot read the journal"));
    // Its writer holds the file: no writer of this layer changed it meanwhile.
    if (asLeft)
        return putBack(m_fd, r, fd, r.undo.oldTime, freshRuns, why);
    return putBackWritten(m_fd, r, fd, freshRuns, why);
}

// With the name gone, the record no longer counts. A kept name is left in place.
void WriteJournal::finish(const FileId &file)
{
    std::lock_guard lock(m_mutex);
    const QByteArray link = m_base + linkName(file);
    const auto it = std::find(m_links.begin(), m_links.end(), link);
    if (it == m_links.end() || std::find(m_kept.begin(), m_kept.end(), link) != m_kept.end())
        return;
    ::unlink(link.constData());
    m_links.erase(it);
}

// Marks only a name this journal already made.
void WriteJournal::keep(const FileId &file)
{
    std::lock_guard lock(m_mutex);
    const QByteArray link = m_base + linkName(file);
    if (std::find(m_links.begin(), m_links.end(), link) != m_links.end())
        m_kept.push_back(link);
}

// Makes the name if it is missing. A closed journal, an unknown file or a failed link returns
// silently without marking.
void WriteJournal::keepFor(const FileId &file)
{
    std::lock_guard lock(m_mutex);
    const QByteArray link = m_base + linkName(file);
    if (m_fd < 0 || !file.known() ||
        (std::find(m_links.begin(), m_links.end(), link) == m_links.end() && !addLink(file, nullptr)))
        return;
    m_kept.push_back(link);
}

QByteArray WriteJournal::folder() const
{
    std::lock_guard lock(m_mutex);
    // Drops a trailing slash, except from a lone "/".
    return m_base.chopped(m_base.endsWith('/') && m_base.size() > 1 ? 1 : 0);
}

FileId WriteJournal::folderId() const
{
    std::lock_guard lock(m_mutex);
    return m_folderId;
}

void WriteJournal::emptyIfIdle()
{
    std::lock_guard lock(m_mutex);
    // Cuts only when no name leads here, nothing is kept, and something has been written.
    if (m_fd < 0 || !m_links.empty() || !m_kept.empty() || m_end == 0)
        return;
    // Nothing in it counts any more (a record counts only while its file's
    // name leads here), so a cut at any moment loses nothing.
    if (::ftruncate(m_fd, 0) == 0)
        m_end = 0;
}

// Closes without removing any name or the journal file, so both stay on the disk as after a kill.
// The cleared lists and m_fd of -1 leave the destructor nothing to do.
void WriteJournal::abandon()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_links.clear();
    m_kept.clear();
}

} // namespace tvl::safewrite
