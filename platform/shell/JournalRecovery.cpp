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
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::shell {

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

// A fresh name for something set aside in the journal folder.
QByteArray asideName(const QByteArray &folder, const FileId &file)
{
    return folder + "/aside-" +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1() + '-' +
           QByteArray::number(file.device) + '-' + QByteArray::number(file.inode) + '-' +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

void logAside(const QString &what, const QByteArray &kept)
{
    qWarning().noquote() << QStringLiteral("Safe-write journal: %1; kept in %2").arg(what, shown(kept));
}

// Rule 5: the record, bytes and all, in a file of its own beside the journal.
Outcome setAside(int journal, const StoredRecord &r, const QByteArray &folder, const QString &reason)
{
    const QByteArray name = asideName(folder, r.file());
    const int out = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return Outcome::Later;
    const bool ok = copyRange(journal, r.at, out, 0, r.length) && ::fsync(out) == 0;
    ::close(out);
    if (!ok) {
        ::unlink(name.constData());
        return Outcome::Later;
    }
    const QByteArray &path = r.kind == StoredRecord::Undo ? r.undo.path : r.newFile.path;
    logAside(QStringLiteral("%1 was not put back: %2").arg(shown(path), reason), name);
    return Outcome::Done;
}

// Rule 8: a name in the way that this program cannot read goes aside as it is.
bool setAsideName(const QByteArray &path, const QByteArray &folder, const FileId &file, const QString &reason)
{
    const QByteArray name = asideName(folder, file);
    if (::rename(path.constData(), name.constData()) != 0)
        return false;
    logAside(QStringLiteral("%1 %2").arg(shown(path), reason), name);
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
Outcome recoverUndo(int journal, const StoredRecord &r, const QByteArray &folder, int locked,
                    const FileId &lockedId, QString *why)
{
    const UndoRecord &u = r.undo;
    Target file{locked, false};
    auto later = [&](const QString &reason) {
        if (why)
            *why = QStringLiteral("%1 cannot be made whole yet (%2)").arg(shown(u.path), reason);
        return Outcome::Later;
    };
    auto aside = [&](const QString &reason) {
        return setAside(journal, r, folder, reason) == Outcome::Done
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

    // Rule 4.
    QString failed;
    if (state == State::New) {
        const timespec times[2] = {{0, UTIME_OMIT}, u.oldTime};
        if ((u.keepTime && ::futimens(file.fd, times) != 0) ||
            !syncToDisk(file.fd, false, DiskEvent::FileSynced, u.path))
            return later(systemText(errno));
    } else if (!putBack(journal, r, file.fd, &failed)) {
        return later(failed);
    }
    return Outcome::Done;
}

// Rule 7.
Outcome removeMade(const NewFileRecord &n)
{
    FileId there;
    if (!identifyName(n.path, there))
        return errno == ENOENT && !goneForGood(n.path, n.made.device) ? Outcome::Later : Outcome::Done;
    if (there != n.made)
        return Outcome::Done; // not what the writer made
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

// Recovers the journal that the name `name` of folder leads to, unless a
// living writer holds it or it was seen already in this pass.
void recoverJournal(const QByteArray &folder, const QByteArray &name, QSet<FileKey> &seen)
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
    bool foreign = false;
    const std::vector<StoredRecord> records = readJournal(fd, &foreign);
    if (foreign) {
        setAsideName(path, folder, journalId, QStringLiteral("is a journal this program cannot read"));
        ::close(fd);
        return;
    }
    bool keepJournal = false;
    QSet<FileKey> files;
    for (const StoredRecord &r : records) {
        if (r.kind == StoredRecord::NewFile && removeMade(r.newFile) == Outcome::Later)
            keepJournal = true;
        if (r.file().known())
            files.insert(keyOf(r.file()));
    }
    const std::map<FileKey, const StoredRecord *> last = lastUndos(records);
    for (const FileKey &file : std::as_const(files)) {
        const QByteArray link = folder + '/' + linkName({file.first, file.second, 0});
        if (!leadsTo(link, fd))
            continue; // rule 1: its change ended, or a later one holds it
        const auto undo = last.find(file);
        if (undo != last.end() && recoverUndo(fd, *undo->second, folder, -1, {}, nullptr) == Outcome::Later)
            continue; // rule 6: the name keeps the journal
        if (leadsTo(link, fd))
            ::unlink(link.constData());
    }
    // The journal's own name goes; names of records kept for later keep it.
    if (name.startsWith("j-") && !keepJournal)
        ::unlink(path.constData());
    ::close(fd);
}

void recoverFolder(const QString &journalFolder)
{
    const QByteArray folder = QFile::encodeName(journalFolder);
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    QList<QByteArray> names;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name.startsWith("j-") || name.startsWith("f-"))
            names << name;
    }
    ::closedir(dir);
    // A journal's own name first: the files' names then lead to journals seen.
    std::sort(names.begin(), names.end(), [](const QByteArray &a, const QByteArray &b) {
        return a.startsWith("j-") != b.startsWith("j-") ? a.startsWith("j-") : a < b;
    });
    QSet<FileKey> seen;
    for (const QByteArray &name : std::as_const(names))
        recoverJournal(folder, name, seen);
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
    if (leadsTo(link, journal)) {
        bool foreign = false;
        const std::vector<StoredRecord> records = readJournal(journal, &foreign);
        if (foreign) {
            ok = setAsideName(link, folder, file, QStringLiteral("names a journal this program cannot read"));
        } else {
            for (const StoredRecord &r : records)
                if (r.kind == StoredRecord::NewFile && keyOf(r.newFile.file) == keyOf(file))
                    removeMade(r.newFile);
            const std::map<FileKey, const StoredRecord *> last = lastUndos(records);
            const auto undo = last.find(keyOf(file));
            ok = undo == last.end() ||
                 recoverUndo(journal, *undo->second, folder, fd, file, why) == Outcome::Done;
            if (ok)
                ::unlink(link.constData());
        }
        if (!ok && why && why->isEmpty())
            *why = QStringLiteral("Cannot set aside the journal %1").arg(shown(link));
    }
    ::close(journal);
    return ok;
}

} // namespace tvl::shell
