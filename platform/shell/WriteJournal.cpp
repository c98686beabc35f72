/*
 * Keeps an on-disk undo journal so that files changed in place can be made whole after a crash. A
 * WriteJournal appends checksummed records to its own flock-held file j-<pid>-<random> in the
 * journal folder. An undo record holds a file's device and inode, path, old and new lengths, old
 * time, CRCs of new ranges, and the old bytes of the ranges about to be overwritten. For each file
 * it also makes a hard link f-<device>-<inode> to the same journal, which recoverFile uses to find
 * that file's records. recoverJournals replays journals whose lock no living writer holds: a file
 * holding every new byte keeps them, otherwise its old bytes, length and time are put back.
 * addUndo reads the old bytes from the file itself, so it must run before those ranges are
 * overwritten.
 */
#include "platform/shell/WriteJournal.h"

#include "platform/shell/Shell.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tvl::shell {

namespace {

// Every record starts with this magic, then its kind (kUndo or kNewFile), its total length as 8
// bytes, a length-prefixed body and, last, a CRC-32 of all bytes before it.
constexpr quint32 kMagic = 0x524A5654; // "TVJR"
constexpr quint32 kUndo = 1;
constexpr quint32 kNewFile = 2;
// Bytes moved between a file and a journal at a time.
constexpr qint64 kChunk = 1 << 20;
// How long a writer waits for another program that is recovering a journal.
constexpr int kRecoveryWaitMs = 30000;

// folderMutex guards only currentFolder. An empty currentFolder means the default is chosen on the
// next journalFolder call.
std::mutex folderMutex;
QString currentFolder;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool failWith(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// $XDG_STATE_HOME is used when set, else $HOME/.local/state. With only HOME=/home/u set, the
// folder is /home/u/.local/state/tavolier/Journal.
QString defaultFolder()
{
    QByteArray state = qgetenv("XDG_STATE_HOME");
    if (state.isEmpty())
        state = qgetenv("HOME") + "/.local/state";
    return QFile::decodeName(state) + QStringLiteral("/tavolier/Journal");
}

QByteArray folderBytes()
{
    return QFile::encodeName(journalFolder());
}

QByteArray linkName(const FileId &file)
{
    // A file's link is named by device and inode alone: device 2049 and inode 1234 give
    // f-2049-1234. A renamed file therefore still finds its journal.
    return "f-" + QByteArray::number(file.device) + '-' + QByteArray::number(file.inode);
}

// Little-endian fields of a record.
class Fields {
public:
    // Each value is appended in little-endian order, so a journal reads back the same on any host
    // byte order.
    template <typename T> void put(T value)
    {
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(sizeof(T)));
        qToLittleEndian<T>(value, bytes.data() + at);
    }
    void putBytes(const QByteArray &data)
    {
        // The length comes first: a 3-byte path is written as 03 00 00 00 and then its bytes.
        put<quint32>(quint32(data.size()));
        bytes += data;
    }
    QByteArray bytes;
};

class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}
    template <typename T> T get()
    {
        // A read past the end sets a failure flag that stays set and yields zero. A parser may
        // therefore read every field and test ok() once at the end.
        if (m_pos + qsizetype(sizeof(T)) > m_data.size()) {
            m_ok = false;
            return T();
        }
        const T value = qFromLittleEndian<T>(m_data.constData() + m_pos);
        m_pos += qsizetype(sizeof(T));
        return value;
    }
    QByteArray getBytes()
    {
        const quint32 n = get<quint32>();
        // The length is compared with what remains, so a corrupt huge count is rejected without
        // the position overflowing.
        if (!m_ok || qint64(n) > m_data.size() - m_pos) {
            m_ok = false;
            return {};
        }
        const QByteArray out = m_data.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    bool ok() const { return m_ok; }
    qsizetype position() const { return m_pos; }

private:
    // m_data is a reference, so the array given to the constructor must outlive the Reader.
    const QByteArray &m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// One record as read back from a journal.
struct Record {
    quint32 kind = 0;
    UndoRecord undo;    // of a new file beside a real one: undo.file only
    qint64 savedAt = 0; // where the saved old bytes begin in the journal
    QByteArray newFile;
    const FileId &file() const { return undo.file; }
};

QByteArray undoHeader(const UndoRecord &r)
{
    Fields f;
    f.put<quint64>(r.file.device);
    f.put<quint64>(r.file.inode);
    f.putBytes(r.path);
    f.put<qint64>(r.oldLength);
    f.put<qint64>(r.newLength);
    f.put<qint64>(r.oldTime.tv_sec);
    f.put<qint64>(r.oldTime.tv_nsec);
    f.put<quint8>(r.keepTime ? 1 : 0);
    f.put<quint32>(quint32(r.checks.size()));
    for (const UndoRecord::Check &c : r.checks) {
        f.put<qint64>(c.offset);
        f.put<qint64>(c.length);
        f.put<quint32>(c.crc);
    }
    f.put<quint32>(quint32(r.saved.size()));
    for (const UndoRecord::Range &s : r.saved) {
        f.put<qint64>(s.offset);
        f.put<qint64>(s.length);
    }
    return f.bytes;
}

bool parseUndo(const QByteArray &head, Record &out)
{
    Reader r(head);
    UndoRecord &u = out.undo;
    u.file.device = r.get<quint64>();
    u.file.inode = r.get<quint64>();
    u.path = r.getBytes();
    u.oldLength = r.get<qint64>();
    u.newLength = r.get<qint64>();
    u.oldTime.tv_sec = time_t(r.get<qint64>());
    u.oldTime.tv_nsec = long(r.get<qint64>());
    u.keepTime = r.get<quint8>() != 0;
    const quint32 checks = r.get<quint32>();
    // ok() in the loop condition stops at the first short read, so a corrupt count such as four
    // billion ends at once.
    for (quint32 i = 0; r.ok() && i < checks; ++i) {
        UndoRecord::Check c;
        c.offset = r.get<qint64>();
        c.length = r.get<qint64>();
        c.crc = r.get<quint32>();
        u.checks.push_back(c);
    }
    const quint32 saved = r.get<quint32>();
    for (quint32 i = 0; r.ok() && i < saved; ++i) {
        UndoRecord::Range s;
        s.offset = r.get<qint64>();
        s.length = r.get<qint64>();
        u.saved.push_back(s);
    }
    // The header must be used up to its last byte. Any leftover or missing bytes reject the
    // record.
    return r.ok() && r.position() == head.size();
}

// The CRC-32 of length bytes of fd from offset; false when they cannot all be read.
bool checksumOf(int fd, qint64 offset, qint64 length, quint32 &crc)
{
    // The buffer holds at most one chunk, so a 5 MiB range is read as five 1 MiB pieces, each fed
    // into the running crc.
    QByteArray buffer(qMin(length, kChunk), Qt::Uninitialized);
    while (length > 0) {
        const qint64 n = qMin<qint64>(length, buffer.size());
        if (readAt(fd, buffer.data(), n, offset) != n)
            return false;
        crc = checksum(buffer.constData(), n, crc);
        offset += n;
        length -= n;
    }
    return true;
}

// Copies length bytes of from (at offset `at`) into to (at offset `into`).
bool copyBytes(int from, qint64 at, int to, qint64 into, qint64 length, quint32 *crc = nullptr)
{
    QByteArray buffer(qMin(length, kChunk), Qt::Uninitialized);
    while (length > 0) {
        const qint64 n = qMin<qint64>(length, buffer.size());
        // readAt returns a short count at end of file without setting errno, so EIO is set when
        // errno is 0, giving callers a reason.
        if (readAt(from, buffer.data(), n, at) != n) {
            if (errno == 0)
                errno = EIO;
            return false;
        }
        if (!writeAll(to, buffer.constData(), n, into))
            return false;
        if (crc)
            *crc = checksum(buffer.constData(), n, *crc);
        at += n;
        into += n;
        length -= n;
    }
    return true;
}

// The record at `at` of the journal fd (size bytes long), and where the next
// one begins. False at the end or at a record that was not written whole.
bool readRecord(int fd, qint64 at, qint64 size, Record &out, qint64 &next)
{
    char head[16];
    // At least the 16-byte head and 4 more bytes must remain, so a record torn off at the end of
    // the file stops the scan there.
    if (size - at < qint64(sizeof head) + 4 || readAt(fd, head, sizeof head, at) != qint64(sizeof head))
        return false;
    const quint32 magic = qFromLittleEndian<quint32>(head);
    out.kind = qFromLittleEndian<quint32>(head + 4);
    const qint64 length = qint64(qFromLittleEndian<quint64>(head + 8));
    // The length must cover head, body length field and crc, and must fit in the file. A record
    // cut short by a crash is therefore rejected before its crc is read.
    if (magic != kMagic || length < qint64(sizeof head) + 8 || length > size - at)
        return false;
    quint32 crc = 0;
    char stored[4];
    // The crc covers everything from the magic to just before the last four bytes. A mismatch
    // marks a partly written record.
    if (!checksumOf(fd, at, length - 4, crc) || readAt(fd, stored, 4, at + length - 4) != 4 ||
        qFromLittleEndian<quint32>(stored) != crc)
        return false;
    char headLength[4];
    if (readAt(fd, headLength, 4, at + 16) != 4)
        return false;
    const qint64 n = qFromLittleEndian<quint32>(headLength);
    // 24 is the 16-byte head, the 4-byte body length and the 4-byte crc. The body must fit in what
    // is left of the record.
    if (n > length - 24)
        return false;
    QByteArray body(n, Qt::Uninitialized);
    if (readAt(fd, body.data(), n, at + 20) != n)
        return false;
    next = at + length;
    if (out.kind == kNewFile) {
        Reader r(body);
        out.undo.file.device = r.get<quint64>();
        out.undo.file.inode = r.get<quint64>();
        out.newFile = r.getBytes();
        return r.ok();
    }
    // The saved old bytes follow the body directly. The saved ranges' lengths say how far each one
    // runs.
    out.savedAt = at + 20 + n;
    return out.kind == kUndo && parseUndo(body, out);
}

std::vector<Record> readRecords(int fd)
{
    std::vector<Record> records;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return records;
    qint64 at = 0;
    Record record;
    qint64 next = 0;
    // Records are taken in order up to the first bad one, so anything after a torn record is
    // ignored.
    while (readRecord(fd, at, st.st_size, record, next)) {
        records.push_back(std::move(record));
        // The record is reset after the move, so its checks and saved lists start empty for the
        // next record.
        record = Record();
        at = next;
    }
    return records;
}

bool holdsNewBytes(int fd, const UndoRecord &u)
{
    struct stat st {};
    // The new state is recognised by the exact new length plus every recorded range CRC. With no
    // checks, the length alone decides.
    if (::fstat(fd, &st) != 0 || st.st_size != u.newLength)
        return false;
    for (const UndoRecord::Check &c : u.checks) {
        quint32 crc = 0;
        if (!checksumOf(fd, c.offset, c.length, crc) || crc != c.crc)
            return false;
    }
    return true;
}

// Makes the file whole: new when every new range is in it (unless force),
// else old. Synced.
bool makeWhole(int journal, const Record &r, int fd, bool force, QString *why)
{
    const UndoRecord &u = r.undo;
    // UTIME_OMIT leaves the access time alone while the modification time goes back to oldTime.
    const timespec times[2] = {{0, UTIME_OMIT}, u.oldTime};
    // Unless forced, a file that already holds every new byte stays new and only gets its time
    // back when keepTime is set. Otherwise each saved range is copied back, reading the journal
    // consecutively from savedAt.
    if (!force && holdsNewBytes(fd, u)) {
        if (u.keepTime && ::futimens(fd, times) != 0)
            return failWith(why, systemText(errno));
    } else {
        qint64 from = r.savedAt;
        for (const UndoRecord::Range &s : u.saved) {
            if (!copyBytes(journal, from, fd, s.offset, s.length))
                return failWith(why, QStringLiteral("Cannot put back the old bytes of %1 (%2)")
                                         .arg(QFile::decodeName(u.path), systemText(errno)));
            from += s.length;
        }
        // ftruncate after the copies restores oldLength, whether the new file was longer or
        // shorter than the old one.
        if (::ftruncate(fd, u.oldLength) != 0 || ::futimens(fd, times) != 0)
            return failWith(
                why,
                QStringLiteral("Cannot put back %1 (%2)").arg(QFile::decodeName(u.path), systemText(errno)));
    }
    // Both paths fsync, so the file's state is on disk before the caller removes the record's
    // link.
    if (::fsync(fd) != 0)
        return failWith(
            why, QStringLiteral("Cannot write %1 (%2)").arg(QFile::decodeName(u.path), systemText(errno)));
    return true;
}

// A new file beside a real file, left by a killed writer: only a regular
// file of the layer's own name pattern goes.
void removeNewFile(const QByteArray &path)
{
    struct stat st {};
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    // Only a regular file whose name starts with a dot and contains .tavolier-new- is removed.
    // lstat does not follow links, so a symlink with that name stays.
    if (name.startsWith('.') && name.contains(".tavolier-new-") && ::lstat(path.constData(), &st) == 0 &&
        S_ISREG(st.st_mode))
        ::unlink(path.constData());
}

// Tries the journal's lock; false when a living writer holds it.
bool tryLock(int fd)
{
    // LOCK_NB makes a held lock fail at once, and only EINTR retries. flock locks the open file,
    // so every hard link of one journal shares the same lock.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Opens a name of the journal folder as a journal, locked; -1 when it is
// gone or a living writer holds it.
int openLocked(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat held {
    }, named{};
    // After locking, the name must still lead to the locked file. If it was unlinked or replaced
    // in between, the lock would guard another inode, so the descriptor is dropped.
    if (!tryLock(fd) || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        ::lstat(path.constData(), &named) != 0 || !isSameFile(held, named)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Recovers the change of one record of an orphaned journal, when its
// file's name still leads to it; false when its file is busy (its writer
// recovers it first).
bool recoverRecord(int journal, const Record &r, const QByteArray &folder)
{
    // A zero inode marks a new-file record made without a real file, which has no f- link.
    const bool named = r.file().inode != 0;
    const QByteArray link = folder + '/' + linkName(r.file());
    struct stat linked {};
    // A missing link means recoverFile or a recovery pass already handled this file's change, so
    // nothing more is done.
    if (named && ::lstat(link.constData(), &linked) != 0)
        return true; // the file's next writer has made it whole already
    if (r.kind == kNewFile) {
        removeNewFile(r.newFile);
    } else {
        const int fd = ::open(r.undo.path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        // The path is acted on only while it still leads to the recorded device and inode. A
        // different file now at that path is not touched.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && quint64(st.st_dev) == r.undo.file.device &&
            quint64(st.st_ino) == r.undo.file.inode) {
            // A held lock means a living writer has the file open. Returning false leaves its f-
            // link so that writer's recoverFile can find the record.
            if (!tryLock(fd)) {
                ::close(fd);
                return false;
            }
            makeWhole(journal, r, fd, false, nullptr);
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (named)
        ::unlink(link.constData());
    return true;
}

} // namespace

quint32 checksum(const char *data, qint64 size, quint32 crc)
{
    // The lookup table is built once, on the first call. The crc is inverted on entry and exit, so
    // passing a previous result continues it: checksum(b, nb, checksum(a, na, 0)) equals the
    // checksum of a followed by b. A fresh checksum starts from 0, as the callers here pass.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

QString journalFolder()
{
    // The default is picked under the lock, so concurrent first calls agree on one value.
    std::lock_guard lock(folderMutex);
    if (currentFolder.isEmpty())
        currentFolder = defaultFolder();
    return currentFolder;
}

void setJournalFolder(const QString &folder)
{
    {
        std::lock_guard lock(folderMutex);
        // Setting the same folder again does nothing. A new folder is scanned for orphaned
        // journals after the lock is released, because recoverJournals calls journalFolder, which
        // takes the same lock.
        if (folder == currentFolder)
            return;
        currentFolder = folder;
    }
    recoverJournals();
}

void recoverJournals()
{
    const QByteArray folder = folderBytes();
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    QList<QByteArray> names;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        // Only j- journal names and f- file links are considered; any other entry in the folder is
        // skipped.
        if (name.startsWith("j-") || name.startsWith("f-"))
            names << name;
    }
    ::closedir(dir);
    // A journal's own name first: it recovers every file of the journal.
    std::sort(names.begin(), names.end(), [](const QByteArray &a, const QByteArray &b) {
        // Every j- name sorts before every f- name, and each group sorts by bytes. Example: f-1-2,
        // j-9-a, j-3-b sorts to j-3-b, j-9-a, f-1-2.
        return a.startsWith("j-") != b.startsWith("j-") ? a.startsWith("j-") : a < b;
    });
    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray path = folder + '/' + name;
        const int fd = openLocked(path);
        // A failed lock means a living writer, or another recovery, holds this journal, so it is
        // skipped.
        if (fd < 0)
            continue;
        bool whole = true;
        for (const Record &r : readRecords(fd)) {
            // Under an f- link, only the records of that link's file are replayed. Other files in
            // the same journal have links of their own.
            if (name.startsWith("f-") && name != linkName(r.file()))
                continue;
            whole = recoverRecord(fd, r, folder) && whole;
        }
        // A j- name goes after one pass even when some files were busy, because their f- links
        // still reach the same data. An f- name goes only when every one of its records was
        // handled.
        if (name.startsWith("j-") || whole)
            ::unlink(path.constData());
        ::close(fd);
    }
}

bool recoverFile(int fd, const FileId &file, QString *why)
{
    const QByteArray link = folderBytes() + '/' + linkName(file);
    const int journal = ::open(link.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (journal < 0)
        return errno == ENOENT || errno == ENOTDIR || failWith(why, systemText(errno));
    // Another program may be recovering this journal right now: it leaves
    // this file, whose lock the caller holds, to the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecoveryWaitMs);
    // Waits up to 30 s, polling every 5 ms, for a recovery pass that holds the journal lock to
    // finish.
    while (!tryLock(journal)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::close(journal);
            return failWith(why, QStringLiteral("Another program holds the journal of the file"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    struct stat held {
    }, named{};
    bool ok = true;
    // The link is replayed only if it still names the locked journal. If a recovery removed it
    // meanwhile, the file needs nothing.
    if (::fstat(journal, &held) == 0 && ::lstat(link.constData(), &named) == 0 && isSameFile(held, named)) {
        for (const Record &r : readRecords(journal)) {
            if (r.file() != file)
                continue;
            if (r.kind == kNewFile)
                removeNewFile(r.newFile);
            else
                ok = makeWhole(journal, r, fd, false, why) && ok;
        }
        // The link is removed only when every record for this file succeeded, so a failure leaves
        // it for a later try.
        if (ok)
            ::unlink(link.constData());
    }
    // The last file of the journal made whole: the journal itself goes.
    const bool last = ::fstat(journal, &held) == 0 && held.st_nlink <= 1;
    ::close(journal);
    if (ok && last)
        recoverJournals();
    return ok;
}

WriteJournal::~WriteJournal()
{
    // Unless keep was called, the f- links and the j- name are removed, so a normal end leaves
    // nothing to recover. With keep, both stay for a later recovery.
    if (m_fd < 0)
        return;
    if (!m_keep) {
        for (const QByteArray &link : m_links)
            ::unlink(link.constData());
        ::unlink(m_name.constData());
    }
    ::close(m_fd);
}

bool WriteJournal::openFile(QString *why)
{
    // The journal file is created lazily, on the first record.
    if (m_fd >= 0)
        return true;
    const QString folder = journalFolder();
    if (!QDir().mkpath(folder))
        return failWith(why, QStringLiteral("Cannot make the journal folder ") + folder);
    const QByteArray base = QFile::encodeName(folder) + '/';
    m_base = base;
    for (int attempt = 0; m_fd < 0; ++attempt) {
        // The name is j-, the pid, and a random 64-bit number in base 36. O_EXCL makes a clash
        // fail with EEXIST, which retries, for ten attempts in all.
        m_name = base + "j-" + QByteArray::number(::getpid()) + '-' +
                 QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        m_fd = ::open(m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 && (errno != EEXIST || attempt > 8))
            return failWith(why, QStringLiteral("Cannot write the journal %1 (%2)")
                                     .arg(QFile::decodeName(m_name), systemText(errno)));
    }
    tryLock(m_fd); // new, so no one else holds it
    m_end = 0;
    // m_dirty marks new names in the folder that no fsync of the folder has covered yet.
    m_dirty = true;
    return true;
}

qint64 WriteJournal::size() const
{
    std::lock_guard lock(m_mutex);
    return m_end;
}

qint64 WriteJournal::addUndo(int fd, const UndoRecord &record, qint64 *savedAt, QString *why)
{
    std::lock_guard lock(m_mutex);
    if (!openFile(why))
        return -1;
    const QByteArray body = undoHeader(record);
    qint64 saved = 0;
    for (const UndoRecord::Range &s : record.saved)
        saved += s.length;
    Fields head;
    head.put<quint32>(kMagic);
    head.put<quint32>(kUndo);
    // Total length is 16 head + 4 body length + body + saved old bytes + 4 crc. A 100-byte body
    // with saved ranges of 10 and 30 bytes gives 16+4+100+40+4 = 164.
    head.put<quint64>(quint64(16 + 4 + body.size() + saved + 4));
    head.putBytes(body);
    const qint64 at = m_end;
    // into is where the first saved old byte goes, just past the head and body.
    qint64 into = at + head.bytes.size();
    if (savedAt)
        *savedAt = into;
    int error = 0;
    // Up to one chunk of old bytes is gathered in memory with its crc and written in a single
    // call. Anything larger streams chunk by chunk with a running crc.
    if (saved <= kChunk) {
        // A small record (nearly all are) in one write.
        for (const UndoRecord::Range &s : record.saved) {
            const qsizetype from = head.bytes.size();
            head.bytes.resize(from + s.length);
            if (readAt(fd, head.bytes.data() + from, s.length, s.offset) != s.length) {
                // A short read at end of file leaves errno untouched, so EIO is reported instead
                // of 0.
                error = errno ? errno : EIO;
                break;
            }
        }
        head.put<quint32>(checksum(head.bytes.constData(), head.bytes.size()));
        if (!error && !writeAll(m_fd, head.bytes.constData(), head.bytes.size(), at))
            error = errno;
        // into now points at the crc, as in the streamed branch, so m_end below becomes at plus
        // the record length.
        into = at + head.bytes.size() - 4;
    } else {
        quint32 crc = checksum(head.bytes.constData(), head.bytes.size());
        bool ok = writeAll(m_fd, head.bytes.constData(), head.bytes.size(), at);
        for (const UndoRecord::Range &s : record.saved) {
            if (!ok)
                break;
            ok = copyBytes(fd, s.offset, m_fd, into, s.length, &crc);
            into += s.length;
        }
        char tail[4];
        qToLittleEndian<quint32>(crc, tail);
        if (!ok || !writeAll(m_fd, tail, 4, into))
            error = errno;
    }
    if (error || !addLink(record.file, why)) {
        // On any failure the journal is cut back to where the record began, so a later scan never
        // meets half a record. m_end stays unchanged.
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, at);
        if (error)
            failWith(why, QStringLiteral("Cannot write the journal (%1)").arg(systemText(error)));
        return -1;
    }
    m_end = into + 4;
    m_dirty = true;
    return at;
}

bool WriteJournal::addLink(const FileId &file, QString *why)
{
    const QByteArray link = m_base + linkName(file);
    // Each file gets its link once per journal, and later records of the same file reuse it.
    if (std::find(m_links.begin(), m_links.end(), link) != m_links.end())
        return true;
    // The link is a hard link to the journal's own inode, so bytes written through m_fd are seen
    // under every name.
    if (::link(m_name.constData(), link.constData()) != 0)
        return failWith(why, QStringLiteral("Cannot write the journal (%1)").arg(systemText(errno)));
    m_links.push_back(link);
    m_dirty = true;
    return true;
}

bool WriteJournal::addNewFile(const FileId *file, const QByteArray &newFile, QString *why)
{
    std::lock_guard lock(m_mutex);
    if (!openFile(why))
        return false;
    Fields body;
    // A null file writes device and inode 0, which recovery treats as a record with no link.
    body.put<quint64>(file ? file->device : 0);
    body.put<quint64>(file ? file->inode : 0);
    body.putBytes(newFile);
    Fields head;
    head.put<quint32>(kMagic);
    head.put<quint32>(kNewFile);
    head.put<quint64>(quint64(16 + 4 + body.bytes.size() + 4));
    head.putBytes(body.bytes);
    const quint32 crc = checksum(head.bytes.constData(), head.bytes.size());
    head.put<quint32>(crc);
    if (!writeAll(m_fd, head.bytes.constData(), head.bytes.size(), m_end))
        return failWith(why, QStringLiteral("Cannot write the journal (%1)").arg(systemText(errno)));
    if (file && !addLink(*file, why))
        return false;
    // m_end moves only after every step succeeded. After a failure, the next record is written
    // over this one.
    m_end += head.bytes.size();
    return true;
}

bool WriteJournal::sync(QString *why)
{
    // Records added meanwhile belong to changes of a later round, which
    // syncs the journal again: the lock is not held while the disk works.
    int fd = -1;
    bool names = false;
    QByteArray folder;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return true;
        // A duplicate descriptor lets the flush run without the lock, even if abandon closes m_fd
        // meanwhile.
        fd = ::dup(m_fd);
        // The dirty flag is taken here. On failure it is set again below, so the next sync retries
        // the folder.
        names = std::exchange(m_dirty, false);
        folder = m_base;
    }
    int error = 0;
    QString what = QStringLiteral("the journal");
    // fdatasync flushes the records. The folder is fsynced only when names were added, so new j-
    // and f- entries also survive a crash.
    if (fd < 0 || ::fdatasync(fd) != 0) {
        error = errno;
    } else if (names) {
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0) {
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
    m_dirty = m_dirty || names;
    return failWith(why, QStringLiteral("Cannot write %1 (%2)").arg(what, systemText(error)));
}

bool WriteJournal::undo(int fd, qint64 at, QString *why) const
{
    std::lock_guard lock(m_mutex);
    Record r;
    qint64 next = 0;
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !readRecord(m_fd, at, st.st_size, r, next))
        return failWith(why, QStringLiteral("Cannot read the journal"));
    // force is true, so the old bytes are copied back even when the file still holds the new ones.
    // at must be an offset that addUndo returned.
    return makeWhole(m_fd, r, fd, true, why);
}

void WriteJournal::removeLink(const FileId &file)
{
    std::lock_guard lock(m_mutex);
    // After keep, links stay so a later recovery can still find the file's records.
    if (m_keep)
        return;
    const QByteArray link = m_base + linkName(file);
    const auto it = std::find(m_links.begin(), m_links.end(), link);
    if (it == m_links.end())
        return;
    ::unlink(link.constData());
    m_links.erase(it);
}

void WriteJournal::keep()
{
    std::lock_guard lock(m_mutex);
    m_keep = true;
}

void WriteJournal::abandon()
{
    std::lock_guard lock(m_mutex);
    // The descriptor is closed without removing anything. The destructor then sees m_fd < 0 and
    // leaves the j- name and f- links on disk for recovery.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_links.clear();
}

} // namespace tvl::shell
