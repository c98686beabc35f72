#include "platform/safewrite/JournalRecovery.h"

#include "platform/fileid/Rename.h"
#include "platform/fileid/WriteRun.h"

#include "platform/safewrite/ChangeMark.h"
#include "platform/safewrite/JournalRecord.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/safewrite/WriteSeam.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/Shell.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::safewrite {

using fileid::FileId;
using fileid::identify;
using fileid::identifyAt;
using fileid::identifyName;
using fileid::identityTells;
using shell::escapedName;
using shell::isSameFile;
using shell::readAt;
using shell::systemText;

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

// The file a record names is provably the one found: the same identity, or,
// where either look knows no file system of its own (a file system that
// tells none is given another device number by each mount), the same inode
// born at the same nanosecond.
bool provedSame(const FileId &recorded, const FileId &found)
{
    if (recorded == found)
        return true;
    const bool fileSystemsKnown = recorded.fileSystem.known() && found.fileSystem.known() &&
                                  recorded.fileSystem.kind == found.fileSystem.kind;
    return !fileSystemsKnown && recorded.inode == found.inode && recorded.hasBirth() &&
           recorded.mark == found.mark;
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

// The folder a record's file is named in, opened, and the file's name
// there. Where the record names the folder's identity (its writer held the
// folder open), only that folder is taken: another one at its path is
// none. An empty name: the folder is not there (or not that one) now.
struct Place {
    int dir = -1;
    QByteArray name;
    bool elsewhere = false; // another folder stands at its path
    Place(const QByteArray &path, const FileId &folder)
    {
        const qsizetype slash = path.lastIndexOf('/');
        dir = ::open(slash <= 0 ? "/" : path.left(slash).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        FileId found;
        // Where identities cannot tell (FileId.h), the folder at the path is
        // taken: the record's own proof then judges its file.
        if (dir >= 0 && folder.known() &&
            !(identify(dir, found) && (provedSame(folder, found) || !identityTells(folder, found)))) {
            ::close(dir);
            dir = -1;
            elsewhere = true;
        }
        if (dir >= 0)
            name = path.mid(slash + 1);
    }
    ~Place()
    {
        if (dir >= 0)
            ::close(dir);
    }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
};

// A path that does not open: gone for good when its folder is there, on the
// file system the file was on (the file was deleted or renamed; where
// identities cannot tell, FileId.h, the folder at its path counts); else the
// folder or its drive cannot be reached now. strict: where identities
// cannot tell, the folder at its path proves nothing (another disk may be
// mounted in the place of the file's, which comes back).
bool goneForGood(const QByteArray &path, const FileId &file, bool strict = false)
{
    const qsizetype slash = path.lastIndexOf('/');
    FileId folder;
    struct stat st {};
    const QByteArray folderPath = slash <= 0 ? QByteArray("/") : path.left(slash);
    if (::stat(folderPath.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !identifyName(folderPath + '/', folder))
        return false;
    if (!file.known())
        return true;
    if (!identityTells(folder, file))
        return !strict;
    return folder.sameFileSystem(file);
}

// Rules 3 and 4: what the file at fd holds, judged against the record.
// Untouched: nothing of the change reached the file (its old length, every
// byte of the ranges old); Old: some of it did, torn.
enum class State { Untouched, Old, New, Changed };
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
    bool allOld = size == u.oldLength;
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
                allOld = allOld && isOld;
            }
        }
    }
    return allNew ? State::New : allOld ? State::Untouched : State::Old;
}

// The file fd carries the mark of another change than the undo u's.
bool inAnotherChange(int fd, const UndoRecord &u)
{
    const std::optional<ChangeMark> mark = readMark(fd);
    return mark && mark->change != 0 && u.change != 0 && mark->change != u.change;
}

// The file recovery works on: the next writer's (open and locked by it),
// or opened here and closed again.
struct Target {
    int fd = -1;
    bool own = false;
    bool freshRuns = false; // writes into it go through descriptors of their own (WriteRun.h)
    ~Target()
    {
        if (own && fd >= 0)
            ::close(fd);
    }
};

// Rules 2 to 6 for the undo record r of the journal `journal` (in folder).
// locked: the file, already open and locked by its next writer; none:
// recovery opens the record's path itself. The mark
// the file carries (ChangeMark.h) goes once the record is done with it.
Outcome recoverUndo(int journal, const FileId &journalId, const StoredRecord &r, const QByteArray &folder,
                    const LockedFile *locked, QString *why)
{
    const UndoRecord &u = r.undo;
    Target file{locked ? locked->fd : -1, false, locked && locked->freshRuns};
    auto later = [&](const QString &reason) {
        *why = QStringLiteral("%1 cannot be made whole yet (%2)").arg(shown(u.path), reason);
        return Outcome::Later;
    };
    auto aside = [&](const QString &reason) {
        return setAside(journal, journalId, r, folder, reason) == Outcome::Done
                   ? Outcome::Done
                   : later(QStringLiteral("its record cannot be set aside"));
    };

    // Rule 2: the record's file, by its identity.
    if (locked) {
        if (!provedSame(u.file, locked->id) && identityTells(u.file, locked->id))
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
        const Place place(u.path, u.folder);
        if (place.elsewhere)
            return later(QStringLiteral("another folder stands at its folder's name"));
        file.fd = place.dir < 0 ? -1
                                : ::openat(place.dir, place.name.constData(),
                                           O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        file.own = true;
        file.freshRuns = file.fd >= 0 && fileid::freshWriteRuns(file.fd);
        if (file.fd < 0) {
            const int error = place.dir < 0 ? ENOENT : errno;
            if (error == ELOOP)
                return aside(QStringLiteral("a link stands at its name now"));
            // Rule 6: the record of a file on a disk whose identities cannot
            // tell is kept, not set aside, while its disk is not proven
            // there: a
            // torn file on a stick another stick stands in for is made
            // whole once the stick is back.
            if (error == ENOENT && goneForGood(u.path, u.file, true))
                return aside(QStringLiteral("it was deleted or renamed"));
            if (error == ENOENT)
                return later(QStringLiteral("it is not there, and its disk cannot be told from another"));
            return later(systemText(error)); // not reachable or not writable now
        }
        FileId id;
        struct stat st {};
        if (!identify(file.fd, id) || ::fstat(file.fd, &st) != 0)
            return later(systemText(errno));
        // Where identities cannot tell, the record's bytes prove the file (rule 3).
        if ((!provedSame(u.file, id) && identityTells(u.file, id)) || !S_ISREG(st.st_mode))
            return aside(QStringLiteral("another file stands at its name now"));
        if (!tryLock(file.fd))
            return later(QStringLiteral("another program is writing it"));
    }

    // Rule 2 by the file's own word, where its file system keeps one
    // (ChangeMark.h): a mark that names another change than the record's
    // tells that the file is in another writer's change now (of another
    // station, whose record makes it whole): it is not the file this record
    // was left for, and it is not touched, its mark stays. A mark naming
    // the record's change proves the file where identities cannot tell;
    // without a mark (a file system that keeps no attributes, a mark that
    // did not reach the disk) the record's bytes prove it (rule 3).
    if (inAnotherChange(file.fd, u))
        return aside(QStringLiteral("another writer's change of it is under way"));

    // Rule 3: a state its killed writer could leave.
    const State state = stateOf(journal, r, file.fd);
    if (state == State::Changed) {
        const Outcome outcome =
            aside(QStringLiteral("another program changed it after its writer was stopped"));
        if (outcome == Outcome::Done)
            clearMark(file.fd); // the file stands as that program left it
        return outcome;
    }

    // Rule 4. The file keeps the time it shows: its killed writer left its
    // old time there (or, cut off while writing, a time of its own), and an
    // edit of another program outside the record's ranges keeps its time.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return later(systemText(errno));
    QString failed;
    // A file nothing of the change reached is not written: a write would
    // change nothing but its times (on an SMB share, later still).
    if (state == State::New) {
        if (!syncToDisk(file.fd, false, DiskEvent::FileSynced, u.path))
            return later(systemText(errno));
    } else if (state == State::Old && !putBack(journal, r, file.fd, st.st_mtim, file.freshRuns, &failed)) {
        return later(failed);
    }
    clearMark(file.fd);
    return Outcome::Done;
}

// Rule 7 for the records of one new file (by its path): the one that knows
// the most of it judges. A record made before its file (on a file system
// that makes no file without a name) knows only the name: what stands there
// is the writer's only while it is the empty file it made. Where a
// replacement was exchanged for the real file and its writer stopped before
// the replaced file went, the replaced file stands beside: it goes, unless
// another program wrote into it meanwhile, which then takes its place back.
Outcome removeMade(const std::vector<const NewFileRecord *> &records)
{
    const NewFileRecord *best = records.front();
    for (const NewFileRecord *r : records)
        if (r->made.known())
            best = r;
    const NewFileRecord &n = *best;
    const Place place(n.path, n.folder);
    if (place.elsewhere)
        return Outcome::Later;
    FileId there;
    if (place.dir < 0 || !identifyAt(place.dir, place.name, there)) {
        if (place.dir >= 0 && errno == ENOTDIR)
            return Outcome::Done; // its folder is a file now
        if (place.dir >= 0 && errno != ENOENT)
            return Outcome::Later; // not reachable now
        // Its folder on the file system it was made on (or, before it was
        // made, its real file's; or any): the name is gone for good.
        return goneForGood(n.path, n.made.known() ? n.made : n.file) ? Outcome::Done : Outcome::Later;
    }
    if (!n.made.known()) {
        struct stat st {};
        if (::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size != 0) {
            noteJournal(QStringLiteral("Safe-write journal: %1 was left as it is: it cannot be proved to be "
                                       "the new file its writer made")
                            .arg(shown(n.path)));
            return Outcome::Done;
        }
    } else if (!provedSame(n.made, there) && identityTells(n.made, there)) {
        // (Where identities cannot tell, the unique name the writer made and
        // put on record before the file proves it.)
        if (!n.file.known() || !provedSame(n.file, there))
            return Outcome::Done; // not what the writer made
        // The replaced file beside its replacement.
        struct stat st {};
        FileId real;
        const bool written = ::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             (n.oldLength < 0 || st.st_size != n.oldLength ||
                              qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != n.oldModified);
        if (written && !n.realPath.isEmpty() && identifyName(n.realPath, real) && provedSame(n.made, real) &&
            ::renameat2(place.dir, place.name.constData(), AT_FDCWD, n.realPath.constData(),
                        RENAME_EXCHANGE) == 0) {
            noteJournal(QStringLiteral("Safe-write journal: %1 was put back as another program left it while "
                                       "it was being replaced")
                            .arg(shown(n.realPath)));
        } else if (written) {
            noteJournal(QStringLiteral("Safe-write journal: %1 was left as it is: another program wrote into "
                                       "it while it was being replaced")
                            .arg(shown(n.path)));
            return Outcome::Done;
        }
    }
    // A mount that refuses to remove an open file (SMB) may still hear of
    // the killed writer's close: asked again for a moment.
    if (!shell::removeClosed(place.dir, place.name))
        return Outcome::Later;
    return Outcome::Done;
}

// The names (in the journal folder) of the files a journal's records are
// about, each with its undo record where the last record of the file is
// one (none where it is a new file's). A file is changed by one writer at
// a time: a new file begun for it after a change in place (a journal a
// batch keeps holds both) means that change had ended, and its record
// judges nothing any more, least of all the new file at the name now.
std::map<QByteArray, const StoredRecord *> recordsByName(const std::vector<StoredRecord> &records)
{
    std::map<QByteArray, const StoredRecord *> named;
    for (const StoredRecord &r : records) {
        if (r.kind == StoredRecord::Undo) {
            named[linkName(r.undo.file)] = &r;
        } else if (r.kind == StoredRecord::NewFile) {
            for (const FileId &file : {r.newFile.file, r.newFile.made})
                if (file.known())
                    named[linkName(file)] = nullptr;
        }
    }
    return named;
}

// Rule 7 for every new file a journal names, by path.
Outcome removeAllMade(const std::vector<StoredRecord> &records,
                      const std::function<bool(const NewFileRecord &)> &which)
{
    std::map<QByteArray, std::vector<const NewFileRecord *>> byPath;
    for (const StoredRecord &r : records)
        if (r.kind == StoredRecord::NewFile && which(r.newFile))
            byPath[r.newFile.path].push_back(&r.newFile);
    Outcome outcome = Outcome::Done;
    for (const auto &[path, made] : byPath)
        if (removeMade(made) == Outcome::Later)
            outcome = Outcome::Later;
    return outcome;
}

// The note that the record of the file named `fileName` ("f-...") in folder
// was set aside as damage.
QByteArray setAsideNote(const QByteArray &folder, const QByteArray &fileName)
{
    return folder + "/d-" + fileName.mid(2);
}

// A record kept for later, told once.
void noteKept(const QString &why)
{
    noteJournal(QStringLiteral("Safe-write journal: %1; its record is kept for the next start").arg(why));
}

// A record cut short at the journal's end was being written when its writer
// was stopped, and its change had not begun, unless its file's name leads
// to the journal while no whole record of the journal names that file:
// the name is made only once a record is whole (it was then cut on the
// disk since).
bool cutBeforeItsChange(const JournalContents::Damage &d, const JournalContents &contents, int journal,
                        const QByteArray &folder)
{
    if (!d.cut)
        return false;
    if (!d.file.known() || !leadsTo(folder + '/' + linkName(d.file), journal))
        return true;
    return std::any_of(contents.records.begin(), contents.records.end(), [&](const StoredRecord &r) {
        return r.kind != StoredRecord::Aside && r.file() == d.file;
    });
}

// Bytes of the journal that are no whole record: what a kill or a power cut
// leaves of a record being written (zeros at the journal's end, or a
// record cut short there before its change began) goes with the journal;
// anything else is set aside. Done when every such part is.
Outcome handleDamage(int journal, const FileId &journalId, const JournalContents &contents,
                     const QByteArray &folder)
{
    Outcome outcome = Outcome::Done;
    for (const JournalContents::Damage &d : contents.damaged) {
        if (d.zeros || cutBeforeItsChange(d, contents, journal, folder))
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
                    QSet<QByteArray> &seen)
{
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // gone meanwhile, or another user's: theirs to recover
    FileId journalId;
    struct stat st {};
    if (!tryLock(fd) || !leadsTo(path, fd) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !identify(fd, journalId) || seen.contains(journalId.text())) {
        ::close(fd);
        return;
    }
    seen.insert(journalId.text());
    const JournalContents contents = readJournal(fd);
    if (contents.foreign) {
        setAsideName(path, folder, journalId, QStringLiteral("is a journal this program cannot read"));
        ::close(fd);
        return;
    }
    bool keepJournal = handleDamage(fd, journalId, contents, folder) == Outcome::Later;
    if (removeAllMade(contents.records, [](const NewFileRecord &) { return true; }) == Outcome::Later)
        keepJournal = true;
    QSet<QByteArray> kept;
    for (const auto &[fileName, undo] : recordsByName(contents.records)) {
        const QByteArray link = folder + '/' + fileName;
        if (!leadsTo(link, fd))
            continue; // rule 1: its change ended, or a later one holds it
        QString why;
        if (undo && recoverUndo(fd, journalId, *undo, folder, nullptr, &why) == Outcome::Later) {
            noteKept(why);
            kept.insert(link);
            continue; // rule 6: the name keeps the journal
        }
        if (leadsTo(link, fd))
            ::unlink(link.constData());
    }
    // Names that lead here for a record that could not be read: that
    // record was set aside with the damage. Its file, which may be torn and
    // still carries its mark, is known by the name alone: a note of that
    // name ("d-...") tells the file's next writer that the record is with a
    // person now, and that it may write the file as it stands.
    if (!keepJournal) {
        for (const QByteArray &other : fileNames) {
            const QByteArray link = folder + '/' + other;
            if (kept.contains(link) || !leadsTo(link, fd))
                continue;
            const int note =
                ::open(setAsideNote(folder, other).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (note >= 0)
                ::close(note);
            ::unlink(link.constData());
        }
    }
    // The journal's own name goes, once it is closed (a mount may refuse to
    // remove an open file: SMB); names of records kept for later keep it.
    ::close(fd);
    if (name.startsWith("j-") && !keepJournal)
        shell::removeClosed(AT_FDCWD, path);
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
    QSet<QByteArray> seen;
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

namespace {

// The record a killed writer left of the file the caller holds locked
// under the name fileName of the journal
// folder `folder`: made whole or set aside. False, with the reason, when
// that must wait.
bool recoverBy(const QByteArray &folder, const QByteArray &fileName, const LockedFile &locked, QString *why,
               bool &found)
{
    const int fd = locked.fd;
    const FileId &file = locked.id;
    const QByteArray link = folder + '/' + fileName;
    const int journal = ::open(link.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    found = found || journal >= 0;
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
            removeAllMade(contents.records, [&](const NewFileRecord &n) { return provedSame(n.file, file); });
            const std::map<QByteArray, const StoredRecord *> named = recordsByName(contents.records);
            const auto undo = named.find(fileName);
            // This file's record may be among the damage: that is set aside
            // before the file is written again.
            ok = handleDamage(journal, journalId, contents, folder) == Outcome::Done;
            if (!ok)
                reason = QStringLiteral("Cannot set aside the damaged journal %1").arg(shown(link));
            else if (undo != named.end() && undo->second &&
                     recoverUndo(journal, journalId, *undo->second, folder, &locked, &reason) ==
                         Outcome::Later)
                ok = false;
            if (ok) {
                // Its record applied or set aside: the file is this writer's
                // to write as it stands, unless its mark tells of another
                // writer's change, which the look at the mark below judges.
                ::unlink(link.constData());
                if (undo == named.end() || !undo->second || !inAnotherChange(fd, undo->second->undo))
                    clearMark(fd);
            } else {
                noteKept(reason);
            }
        }
        if (!ok && reason.isEmpty())
            reason = QStringLiteral("Cannot set aside the journal %1").arg(shown(link));
    }
    ::close(journal);
    if (!ok && why)
        *why = reason;
    return ok;
}

// The names a file's record can have in a journal folder: as this version
// names it, and as earlier versions did.
QList<QByteArray> namesOf(const FileId &file)
{
    QList<QByteArray> names{linkName(file)};
    if (legacyLinkName(file) != names.first())
        names << legacyLinkName(file);
    return names;
}

} // namespace

bool recoverFile(const LockedFile &locked, QString *why, bool &found)
{
    const int fd = locked.fd;
    const FileId &file = locked.id;
    found = false;
    const QByteArray own = QFile::encodeName(journalFolder());
    const QList<QByteArray> names = namesOf(file);
    for (const QByteArray &name : names)
        if (!recoverBy(own, name, locked, why, found))
            return false;
    // What the file says of itself (ChangeMark.h): a change under way that
    // no record here tells of, maybe of a writer of another station.
    const std::optional<ChangeMark> mark = readMark(fd);
    if (!mark)
        return true;
    found = true;
    // Its record was set aside as damage by a start before.
    bool setAside = false;
    for (const QByteArray &name : names)
        setAside = ::unlink(setAsideNote(own, name).constData()) == 0 || setAside;
    if (setAside) {
        clearMark(fd);
        return true;
    }
    // A copy's attributes, a mark its change outlived (a power cut before it
    // went), or a change that never began or had ended: the file is whole.
    if (mark->file != identityCheck(file) || markedState(fd, *mark) != MarkedState::Unknown) {
        clearMark(fd);
        return true;
    }
    if (why) {
        char path[PATH_MAX];
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), path, sizeof path);
        *why =
            QStringLiteral("%1 may be torn: a writer was stopped while it changed the file, and the record "
                           "that makes it whole is not here (the next start of that writer's station makes "
                           "it whole)")
                .arg(shown(n > 0 && n < ssize_t(sizeof path) ? QByteArray(path, n) : QByteArray("the file")));
    }
    return false;
}

} // namespace tvl::safewrite
