#include "platform/shell/JournalRecovery.h"

#include "platform/shell/FileBytes.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/JournalRecord.h"
#include "platform/shell/Shell.h"
#include "platform/shell/WriteJournal.h"
#include "platform/shell/WriteSeam.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::shell {

namespace {

std::mutex noticeMutex;
std::function<void(const QString &)> noticeSink;
QStringList waitingNotices; // made before a sink was set
QSet<QString> noticesMade;  // each notice once in a program's life
constexpr int kWaitingNotices = 200;

} // namespace

void setJournalNotices(std::function<void(const QString &notice)> sink)
{
    QStringList waiting;
    {
        std::lock_guard lock(noticeMutex);
        noticeSink = sink;
        if (sink)
            waiting.swap(waitingNotices);
    }
    for (const QString &notice : std::as_const(waiting))
        sink(notice);
}

void noteJournal(const QString &notice)
{
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lock(noticeMutex);
        if (noticesMade.contains(notice))
            return;
        noticesMade.insert(notice);
        sink = noticeSink;
        if (!sink && waitingNotices.size() < kWaitingNotices)
            waitingNotices << notice;
    }
    qWarning().noquote() << notice;
    // Outside the lock: a sink may write its log through this layer.
    if (sink)
        sink(notice);
}

namespace {

// Bytes compared at a time.
constexpr qint64 kChunk = 1 << 20;
// How long a writer waits for another program that is recovering a journal.
constexpr int kRecoveryWaitMs = 30000;

// What became of a record: applied or set aside (it is done), or kept for later.
enum class Outcome { Done, Later };

using FileKey = std::pair<quint64, quint64>;
FileKey keyOf(const FileId &file)
{
    return {file.device, file.inode};
}

QString shown(const QByteArray &path)
{
    return escapedName(path);
}

bool tryLock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// The name path still holds the open file fd.
bool leadsTo(const QByteArray &path, int fd)
{
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && isSameFile(held, named);
}

// A name for what is set aside: the journal it came from (with the mark no
// later journal at its inode shares) and its place there, so the same bytes
// are never set aside (nor logged) twice.
QByteArray asideName(const QByteArray &folder, const FileId &journal, qint64 at)
{
    return folder + "/aside-" + QByteArray::number(journal.device) + '-' + QByteArray::number(journal.inode) +
           '-' + QByteArray::number(journal.mark, 36) + '-' + QByteArray::number(at);
}

// Rule 5 and damage: length bytes of the journal from at, wrapped in a record
// of their own (so it proves itself) under a name of their own beside the
// journal, and logged. Done also when they were set aside before.
Outcome setAside(int journal, const FileId &journalId, qint64 at, qint64 length, const QByteArray &folder,
                 const QByteArray &path, const QString &what)
{
    const QByteArray name = asideName(folder, journalId, at);
    if (::access(name.constData(), F_OK) == 0)
        return Outcome::Done; // set aside and logged before
    // Made without a name and named once whole: a kill leaves no half of it.
    bool named = true;
    int out = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out < 0) {
        named = false;
        out = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (out < 0)
        return errno == EEXIST ? Outcome::Done : Outcome::Later;
    AsideRecord a;
    a.reason = what.toUtf8();
    a.path = path;
    a.when = QDateTime::currentMSecsSinceEpoch();
    RecordWriter writer(out, 0, StoredRecord::Aside, asideHead(a), length);
    bool ok = writer.addFrom(journal, at, length) && writer.finish() && ::fsync(out) == 0;
    if (ok && named) {
        ok = ::linkat(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(out)).constData(), AT_FDCWD,
                      name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
             errno == EEXIST;
    }
    ::close(out);
    if (!ok) {
        if (!named)
            ::unlink(name.constData());
        return Outcome::Later;
    }
    noteJournal(QStringLiteral("Safe-write journal: %1; kept in %2").arg(what, shown(name)));
    return Outcome::Done;
}

Outcome setAside(int journal, const FileId &journalId, const StoredRecord &r, const QByteArray &folder,
                 const QString &reason)
{
    const QByteArray &path = r.kind == StoredRecord::Undo ? r.undo.path : r.newFile.path;
    return setAside(journal, journalId, r.at, r.length, folder, path,
                    QStringLiteral("%1 was not put back: %2").arg(shown(path), reason));
}

// Rule 8: a name in the way that this program cannot read goes aside as it is.
bool setAsideName(const QByteArray &path, const QByteArray &folder, const FileId &file, const QString &reason)
{
    const QByteArray name =
        folder + "/aside-" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1() + '-' +
        QByteArray::number(file.device) + '-' + QByteArray::number(file.inode) + '-' +
        QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    if (::rename(path.constData(), name.constData()) != 0)
        return false;
    noteJournal(
        QStringLiteral("Safe-write journal: %1 %2; kept in %3").arg(shown(path), reason, shown(name)));
    return true;
}

// A path that does not open: gone for good when its folder is there, on
// the device the file was on (the file was deleted or renamed); else the
// folder or its drive cannot be reached now.
bool goneForGood(const QByteArray &path, quint64 device)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
    struct stat st {};
    return ::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && quint64(st.st_dev) == device;
}

// The device of the folder of path; 0 when it cannot be reached.
quint64 folderDevice(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    struct stat st {};
    return ::stat(slash <= 0 ? "/" : path.left(slash).constData(), &st) == 0 ? quint64(st.st_dev) : 0;
}

// Rules 3 and 4: what the file at fd holds, judged against the record.
enum class State { Old, New, Changed };
State stateOf(int journal, const StoredRecord &r, int fd)
{
    const UndoRecord &u = r.undo;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return State::Changed;
    const qint64 size = st.st_size;
    if (size < qMin(u.oldLength, u.newLength) || size > qMax(u.oldLength, u.newLength))
        return State::Changed;
    bool allNew = size == u.newLength;
    QByteArray file, oldBytes, newBytes;
    for (size_t i = 0; i < u.ranges.size(); ++i) {
        const UndoRecord::Range &range = u.ranges[i];
        const qint64 length = qMin(qMax(range.oldLength, range.newLength), size - range.offset);
        for (qint64 at = 0; at < length; at += kChunk) {
            const qint64 n = qMin(length - at, kChunk);
            const qint64 nOld = qBound<qint64>(0, range.oldLength - at, n);
            const qint64 nNew = qBound<qint64>(0, range.newLength - at, n);
            file.resize(n);
            oldBytes.resize(nOld);
            newBytes.resize(nNew);
            if (readAt(fd, file.data(), n, range.offset + at) != n ||
                readAt(journal, oldBytes.data(), nOld, r.oldBytesAt(i) + at) != nOld ||
                readAt(journal, newBytes.data(), nNew, r.newBytesAt(i) + at) != nNew)
                return State::Changed;
            for (qint64 k = 0; k < n; ++k) {
                const bool isOld = k < nOld && file[k] == oldBytes[k];
                const bool isNew = k < nNew && file[k] == newBytes[k];
                if (!isOld && !isNew)
                    return State::Changed;
                allNew = allNew && isNew;
            }
        }
    }
    return allNew ? State::New : State::Old;
}

// The file recovery works on: the next writer's (open and locked by it),
// or opened here and closed again.
struct Target {
    int fd = -1;
    bool own = false;
    ~Target()
    {
        if (own && fd >= 0)
            ::close(fd);
    }
};

// Rules 2 to 6 for the undo record r of the journal `journal` (in folder).
// locked: the file, already open and locked by its next writer, with the
// identity lockedId; -1: recovery opens the record's path itself.
Outcome recoverUndo(int journal, const FileId &journalId, const StoredRecord &r, const QByteArray &folder,
                    int locked, const FileId &lockedId, QString *why)
{
    const UndoRecord &u = r.undo;
    Target file{locked, false};
    auto later = [&](const QString &reason) {
        *why = QStringLiteral("%1 cannot be made whole yet (%2)").arg(shown(u.path), reason);
        return Outcome::Later;
    };
    auto aside = [&](const QString &reason) {
        return setAside(journal, journalId, r, folder, reason) == Outcome::Done
                   ? Outcome::Done
                   : later(QStringLiteral("its record cannot be set aside"));
    };

    // Rule 2: the record's path leads to the file with the record's identity.
    if (locked >= 0) {
        FileId named;
        if (lockedId != u.file || !identifyName(u.path, named) || named != u.file)
            return aside(QStringLiteral("its name leads to another file now"));
    } else {
        switch (seamAt(Recovering, QFile::decodeName(u.path))) {
        case SeamAction::Refuse:
            return later(systemText(EROFS));
        case SeamAction::Fail:
            return later(systemText(EIO));
        case SeamAction::Go:
        case SeamAction::Kill:
            break;
        }
        file.fd = ::open(u.path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        file.own = true;
        if (file.fd < 0) {
            const int error = errno;
            if (error == ELOOP)
                return aside(QStringLiteral("a link stands at its name now"));
            if (error == ENOENT && goneForGood(u.path, u.file.device))
                return aside(QStringLiteral("it was deleted or renamed"));
            return later(systemText(error)); // not reachable or not writable now
        }
        FileId id;
        struct stat st {};
        if (!identify(file.fd, id) || ::fstat(file.fd, &st) != 0)
            return later(systemText(errno));
        if (id != u.file || !S_ISREG(st.st_mode))
            return aside(QStringLiteral("another file stands at its name now"));
        if (!tryLock(file.fd))
            return later(QStringLiteral("another program is writing it"));
    }

    // Rule 3: a state its killed writer could leave.
    const State state = stateOf(journal, r, file.fd);
    if (state == State::Changed)
        return aside(QStringLiteral("another program changed it after its writer was stopped"));

    // Rule 4. The file keeps the time it shows: its killed writer left its
    // old time there (or, cut off while writing, a time of its own), and an
    // edit of another program outside the record's ranges keeps its time.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return later(systemText(errno));
    QString failed;
    if (state == State::New) {
        if (!syncToDisk(file.fd, false, DiskEvent::FileSynced, u.path))
            return later(systemText(errno));
    } else if (!putBack(journal, r, file.fd, st.st_mtim, &failed)) {
        return later(failed);
    }
    return Outcome::Done;
}

// Rule 7. A record made before its file (on a file system that makes no
// file without a name) knows only the name: what stands there is the
// writer's only while it is the empty file it made.
Outcome removeMade(const NewFileRecord &n)
{
    FileId there;
    if (!identifyName(n.path, there)) {
        if (errno == ENOTDIR)
            return Outcome::Done; // its folder is a file now
        if (errno != ENOENT)
            return Outcome::Later; // not reachable now
        // Its folder on the device it was made on (or, before it was made,
        // its real file's; or any): the name is gone for good.
        const quint64 device = n.made.known() ? n.made.device : n.file.known() ? n.file.device : 0;
        const bool gone =
            device != 0 ? goneForGood(n.path, device) : goneForGood(n.path, folderDevice(n.path));
        return gone ? Outcome::Done : Outcome::Later;
    }
    if (!n.made.known()) {
        struct stat st {};
        if (::lstat(n.path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            st.st_size != 0) {
            noteJournal(QStringLiteral("Safe-write journal: %1 was left as it is: it cannot be proved to be "
                                       "the new file its writer made")
                            .arg(shown(n.path)));
            return Outcome::Done;
        }
    } else if (there != n.made) {
        return Outcome::Done; // not what the writer made
    }
    if (::unlink(n.path.constData()) != 0 && errno != ENOENT)
        return Outcome::Later;
    return Outcome::Done;
}

// The last undo record of each file in records, by file.
std::map<FileKey, const StoredRecord *> lastUndos(const std::vector<StoredRecord> &records)
{
    std::map<FileKey, const StoredRecord *> last;
    for (const StoredRecord &r : records)
        if (r.kind == StoredRecord::Undo)
            last[keyOf(r.undo.file)] = &r;
    return last;
}

// A record kept for later, told once.
void noteKept(const QString &why)
{
    noteJournal(QStringLiteral("Safe-write journal: %1; its record is kept for the next start").arg(why));
}

// Bytes of the journal that are no whole record: what a kill or a power cut
// leaves of a record being written (its change had not begun: the file's
// name leads to the journal only once its record is whole) goes with the
// journal; anything else is set aside. Done when every such part is.
Outcome handleDamage(int journal, const FileId &journalId, const JournalContents &contents,
                     const QByteArray &folder)
{
    Outcome outcome = Outcome::Done;
    for (const JournalContents::Damage &d : contents.damaged) {
        if (d.zeros || (d.file.known() && !leadsTo(folder + '/' + linkName(d.file), journal)))
            continue;
        const QString what =
            QStringLiteral("%1 bytes of the journal %2 from byte %3 are no record that can be "
                           "read (cut or changed on the disk); a change they held was not put back")
                .arg(d.length)
                .arg(shown(folder))
                .arg(d.at);
        if (setAside(journal, journalId, d.at, d.length, folder, {}, what) == Outcome::Later) {
            noteKept(
                QStringLiteral("damaged bytes of the journal %1 cannot be set aside").arg(shown(folder)));
            outcome = Outcome::Later;
        }
    }
    return outcome;
}

// Recovers the journal that the name `name` of folder leads to, unless a
// living writer holds it or it was seen already in this pass; fileNames:
// the names of files with a change under way in folder.
void recoverJournal(const QByteArray &folder, const QByteArray &name, const QList<QByteArray> &fileNames,
                    QSet<FileKey> &seen)
{
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // gone meanwhile, or another user's: theirs to recover
    FileId journalId;
    struct stat st {};
    if (!tryLock(fd) || !leadsTo(path, fd) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !identify(fd, journalId) || seen.contains(keyOf(journalId))) {
        ::close(fd);
        return;
    }
    seen.insert(keyOf(journalId));
    const JournalContents contents = readJournal(fd);
    if (contents.foreign) {
        setAsideName(path, folder, journalId, QStringLiteral("is a journal this program cannot read"));
        ::close(fd);
        return;
    }
    bool keepJournal = handleDamage(fd, journalId, contents, folder) == Outcome::Later;
    QSet<FileKey> files;
    for (const StoredRecord &r : contents.records) {
        if (r.kind == StoredRecord::NewFile && removeMade(r.newFile) == Outcome::Later)
            keepJournal = true;
        if (r.file().known())
            files.insert(keyOf(r.file()));
    }
    QSet<QByteArray> kept;
    const std::map<FileKey, const StoredRecord *> last = lastUndos(contents.records);
    for (const FileKey &file : std::as_const(files)) {
        const QByteArray link = folder + '/' + linkName({file.first, file.second, 0});
        if (!leadsTo(link, fd))
            continue; // rule 1: its change ended, or a later one holds it
        const auto undo = last.find(file);
        QString why;
        if (undo != last.end() &&
            recoverUndo(fd, journalId, *undo->second, folder, -1, {}, &why) == Outcome::Later) {
            noteKept(why);
            kept.insert(link);
            continue; // rule 6: the name keeps the journal
        }
        if (leadsTo(link, fd))
            ::unlink(link.constData());
    }
    // Names that lead here for a record that could not be read: that
    // record was set aside with the damage.
    if (!keepJournal) {
        for (const QByteArray &other : fileNames) {
            const QByteArray link = folder + '/' + other;
            if (!kept.contains(link) && leadsTo(link, fd))
                ::unlink(link.constData());
        }
    }
    // The journal's own name goes; names of records kept for later keep it.
    if (name.startsWith("j-") && !keepJournal)
        ::unlink(path.constData());
    ::close(fd);
}

// What is set aside stays for a person to look at, the newest kAsideKept of
// this layer's own records (each proves itself by its checksum); older
// ones go. Anything else there (a name of another's, a journal of another
// format set aside as it was) stays whatever its age.
constexpr int kAsideKept = 100;

void boundAside(const QByteArray &folder, const QList<QByteArray> &asideNames)
{
    if (asideNames.size() <= kAsideKept)
        return;
    std::vector<std::pair<timespec, QByteArray>> own;
    for (const QByteArray &name : asideNames) {
        const QByteArray path = folder + '/' + name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        StoredRecord r;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readRecordAt(fd, 0, r) &&
            r.kind == StoredRecord::Aside && r.length == st.st_size)
            own.emplace_back(st.st_mtim, name);
        ::close(fd);
    }
    if (own.size() <= size_t(kAsideKept))
        return;
    std::sort(own.begin(), own.end(), [](const auto &a, const auto &b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec < b.first.tv_sec
                                                : a.first.tv_nsec < b.first.tv_nsec;
    });
    for (size_t i = 0; i + kAsideKept < own.size(); ++i)
        ::unlink((folder + '/' + own[i].second).constData());
}

void recoverFolder(const QString &journalFolder)
{
    const QByteArray folder = QFile::encodeName(journalFolder);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    QList<QByteArray> names, fileNames, asideNames;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name.startsWith("j-") || name.startsWith("f-"))
            names << name;
        if (name.startsWith("f-"))
            fileNames << name;
        if (name.startsWith("aside-"))
            asideNames << name;
    }
    ::closedir(dir);
    // A journal's own name first: the files' names then lead to journals seen.
    std::sort(names.begin(), names.end(), [](const QByteArray &a, const QByteArray &b) {
        return a.startsWith("j-") != b.startsWith("j-") ? a.startsWith("j-") : a < b;
    });
    QSet<FileKey> seen;
    for (const QByteArray &name : std::as_const(names))
        recoverJournal(folder, name, fileNames, seen);
    boundAside(folder, asideNames);
}

} // namespace

void setJournalFolder(const QString &folder)
{
    if (changeJournalFolder(folder))
        recoverJournals();
}

void recoverJournals()
{
    const QString folder = journalFolder();
    recoverFolder(folder);
    if (earlyJournalFolder() != folder)
        recoverFolder(earlyJournalFolder());
}

bool recoverFile(int fd, const FileId &file, QString *why)
{
    const QByteArray folder = QFile::encodeName(journalFolder());
    const QByteArray link = folder + '/' + linkName(file);
    const int journal = ::open(link.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (journal < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return true;
        // Rule 8: another user's record, say. Where even that cannot be done,
        // the change goes on: that record is never applied over it (rule 3).
        if (error == EACCES || error == EPERM) {
            setAsideName(link, folder, file, QStringLiteral("names a journal this program cannot read"));
            return true;
        }
        if (why)
            *why = QStringLiteral("Cannot read the journal %1 (%2)").arg(shown(link), systemText(error));
        return false;
    }
    // Another program may be recovering this journal right now: it leaves
    // this file, whose lock the caller holds, to the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecoveryWaitMs);
    while (!tryLock(journal)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::close(journal);
            if (why)
                *why = QStringLiteral("Another program holds the journal of the file");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool ok = true;
    QString reason;
    FileId journalId;
    if (leadsTo(link, journal) && identify(journal, journalId)) {
        const JournalContents contents = readJournal(journal);
        if (contents.foreign) {
            ok = setAsideName(link, folder, file, QStringLiteral("names a journal this program cannot read"));
        } else {
            for (const StoredRecord &r : contents.records)
                if (r.kind == StoredRecord::NewFile && keyOf(r.newFile.file) == keyOf(file))
                    removeMade(r.newFile);
            const std::map<FileKey, const StoredRecord *> last = lastUndos(contents.records);
            const auto undo = last.find(keyOf(file));
            // This file's record may be among the damage: that is set aside
            // before the file is written again.
            ok = handleDamage(journal, journalId, contents, folder) == Outcome::Done;
            if (!ok)
                reason = QStringLiteral("Cannot set aside the damaged journal %1").arg(shown(link));
            else if (undo != last.end() && recoverUndo(journal, journalId, *undo->second, folder, fd, file,
                                                       &reason) == Outcome::Later)
                ok = false;
            if (ok)
                ::unlink(link.constData());
            else
                noteKept(reason);
        }
        if (!ok && reason.isEmpty())
            reason = QStringLiteral("Cannot set aside the journal %1").arg(shown(link));
    }
    ::close(journal);
    if (!ok && why)
        *why = reason;
    return ok;
}

} // namespace tvl::shell
