#pragma once
// Files that come from outside the program: settings and the registry, lock
// files, logs, hand-overs, skins and the files a skin names. Whatever stands
// at such a name may be something else than the file the program expects:
// a pipe (whose open waits for a writer for ever), a device (/dev/zero never
// ends, some devices act when opened), a folder, a sparse file of gigabytes,
// a link that leads out of the folder it belongs to. Every such file is
// opened here, one way:
//
//  - never waiting: the name is first opened as a path only (O_PATH), which
//    opens nothing behind it, and checked on that descriptor;
//  - only a regular file: a pipe, socket, device or folder is refused, and
//    what it is goes into the reason;
//  - a symbolic link only where the caller follows links, and a file that
//    must lie in a folder only there (links resolved, checked on the
//    descriptor, so a link inside that leads outside is refused);
//  - the file checked is the file used: the descriptor is reopened through
//    /proc for reading or writing, and it is that descriptor that is read;
//  - read within a size bound: a larger file is refused as too large, so no
//    settings file can make a program allocate gigabytes;
//  - a file to be made (a log, a lock) is made only new (O_EXCL), never
//    through a link.
//
// Anything refused comes with a reason naming what the file is, in German
// like every text people read ("es ist eine Pipe, keine Datei"); failure() puts the file's name in front of
// it. A missing file is told apart from a refused one, so the caller goes on as it does for a missing file or
// ends with that line.
#include <QByteArray>
#include <QString>

namespace tvl::shell {

// What an outside file may be.
struct OutsideRules {
    // The most bytes read of it (readAll); a larger file is refused as too large.
    qint64 maxBytes = qint64(16) << 20;
    // A symbolic link at the name is followed (to a regular file); when
    // false a link there is refused.
    bool followLinks = true;
    // When not empty: the file (links resolved) must lie inside this folder
    // (links of the folder itself resolved too).
    QString within;
};

// The rules for a file that is read in pieces (a track, a playlist line by
// line) or only looked at, never read whole: no bound on its size.
OutsideRules readInPieces();

class OutsideFile {
public:
    enum class Status { Open, Missing, Refused };
    enum class Access {
        Read,     // an existing file, read only
        Append,   // made when missing; writes go to its end
        ReadWrite // made when missing (lock files)
    };

    OutsideFile() = default;
    OutsideFile(const QString &path, Access access, const OutsideRules &rules = {});
    ~OutsideFile();
    OutsideFile(OutsideFile &&other) noexcept;
    OutsideFile &operator=(OutsideFile &&other) noexcept;
    OutsideFile(const OutsideFile &) = delete;
    OutsideFile &operator=(const OutsideFile &) = delete;

    Status status() const { return m_status; }
    bool isOpen() const { return m_status == Status::Open; }
    bool isMissing() const { return m_status == Status::Missing; }
    const QString &path() const { return m_path; }
    // Why the file is not open (or why the last read or write failed):
    // "sie ist nicht vorhanden", "es ist eine Pipe, keine Datei", "sie ist zu groß ...".
    const QString &reason() const { return m_reason; }
    // The file's name and that reason: "<path>: <reason>".
    QString failure() const;

    // The open descriptor (-1 when not open); it stays this object's.
    int handle() const { return m_fd; }
    // Hands the descriptor over to the caller, who closes it.
    int release();
    // The file's size when it was opened.
    qint64 size() const { return m_size; }
    // True when this open made the file.
    bool created() const { return m_created; }

    // The whole content, at most rules.maxBytes: false (reason() says why)
    // when the file is larger or cannot be read.
    bool readAll(QByteArray &bytes);
    // Writes bytes at the file's end in one write; false (reason() says why)
    // when not all of them could be written.
    bool append(const QByteArray &bytes);

private:
    void close();
    bool refuse(const QString &reason);

    QString m_path;
    OutsideRules m_rules;
    Status m_status = Status::Missing;
    QString m_reason;
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_created = false;
};

// The content of an outside file, read as OutsideFile reads it.
struct OutsideContent {
    OutsideFile::Status status = OutsideFile::Status::Missing;
    QByteArray bytes;
    QString reason; // empty when read
    bool ok() const { return status == OutsideFile::Status::Open && reason.isEmpty(); }
    bool missing() const { return status == OutsideFile::Status::Missing; }
};
OutsideContent readOutsideFile(const QString &path, const OutsideRules &rules = {});

// Appends bytes to the file at path (made when missing) in one write, as
// OutsideFile opens it: a log that a pipe or a device stands in for is not
// written. False, with the file and the reason in *why, when it was not.
bool appendToOutsideFile(const QString &path, const QByteArray &bytes, QString *why = nullptr);

// What stands at an outside name, without opening what it leads to: Open
// for a regular file within the rules (its size counted against maxBytes),
// Missing, or Refused with the reason.
OutsideContent inspectOutsideFile(const QString &path, const OutsideRules &rules = {});

// The kernel's lock (flock) on a lock file of the program's own: made when
// missing, a regular file, never through a link, opened without waiting. A
// process that ends, also by a kill, lets go of it; no stale lock can stay.
class OutsideLock {
public:
    enum class Mode { Exclusive, Shared };
    enum class Result {
        Locked, // this process holds it
        Held,   // another holds it (for longer than waitMs)
        Failed  // the lock file cannot be made or opened: reason() says why
    };

    OutsideLock() = default;
    ~OutsideLock(); // lets go
    OutsideLock(const OutsideLock &) = delete;
    OutsideLock &operator=(const OutsideLock &) = delete;

    // Takes the lock, waiting at most waitMs for another holder (0: not at
    // all). With removeWhenDone (exclusive locks only) the file goes when
    // the lock is let go, so only a file that someone holds stays. With
    // readAccessWillDo a file this program may only read (another user's)
    // is locked all the same: the kernel's lock needs no write access.
    Result lock(const QString &path, Mode mode = Mode::Exclusive, int waitMs = 0, bool removeWhenDone = false,
                bool readAccessWillDo = false);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    // "<path>: <reason>".
    QString failure() const;

    // Whether some process holds a lock on the file at path now (looked at
    // without making the file). A file that is missing or cannot be opened
    // is held by none.
    static bool isHeld(const QString &path);

private:
    QString m_path;
    QString m_reason;
    int m_fd = -1;
    bool m_remove = false;
};

// Why a file could not be written or made at path, as far as the file and
// the file system tell: not a regular file, read-only (its mode, or a
// read-only file system), not writable for this program, the disk full, its
// folder missing; with alsoItsFolder the folder must take new files too (a
// database makes its journal files beside it). Empty when nothing tells.
QString whyNotWritable(const QString &path, bool alsoItsFolder = false);

// Why a file that is to be read and written (a database) could not be
// opened: first what keeps it from being read (not a regular file, no
// right to read it), then what whyNotWritable tells. A file that cannot be
// read is never called read-only. Empty when nothing tells.
QString whyNotUsable(const QString &path, bool alsoItsFolder = false);

// The reason for a file whose stat is st, when it is not a regular file;
// empty for a regular file.
QString notRegularReason(unsigned mode);

// True the first time this process asks for the file at path: whichever
// part of a program meets a file it cannot use first says so, the others
// say nothing more of it, so one fault is one line however many windows
// or layers meet it.
bool firstFailureOf(const QString &path);

} // namespace tvl::shell
