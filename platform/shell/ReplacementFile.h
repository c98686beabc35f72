#pragma once
// The new content of a file, written whole beside it and put in its place in
// one step: after a kill at any moment the file is wholly old or wholly new,
// and the new one already has the old one's modification time (when kept),
// permissions and, where allowed, owner.
//
// The work is done on the real file: a path that is a symbolic link is
// resolved, so the link stays a link and its target gets the new content. A
// file with several hard links is refused, since a replacement would leave
// the other names with the old content. A read-only file is refused too.
//
// The new file has one name per real file (".<name>.tavolier-new" in its
// folder) and is locked while it is written. A replacement killed before its
// rename leaves that file behind; the next replacement of the same file
// removes it first, never one that a live program still writes.
#include <QByteArray>
#include <QString>
#include <ctime>
#include <functional>

namespace tvl::shell {

class ReplacementFile {
public:
    // The points between the steps of a replacement, in order.
    enum Step {
        Created, // the new file exists, still empty
        Copied,  // its content is written
        Timed,   // its permissions, owner and modification time are set
        Synced,  // it is on the disk
        Renamed, // it has taken the real file's place
    };
    enum Error {
        NoError,
        NotFound,      // no file at the path, or a link that leads nowhere
        Refused,       // not a regular file, read-only, several hard links, or being written
        CannotWrite,   // the new file cannot be made or written (disk full, refused)
        CannotReplace, // the new file cannot be renamed over the real one
        Killed,        // stopped by the test seam as a kill would stop it
    };

    ReplacementFile() = default;
    ~ReplacementFile(); // a replacement not committed leaves the real file and removes the new one
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Starts the replacement of the file at path: checks it, removes a
    // leftover of an earlier killed replacement and creates the new file.
    // With keepTime the new file gets the real file's modification time,
    // else it keeps the time it was written.
    bool open(const QString &path, bool keepTime = true);

    // The real file (links resolved) and its length.
    QString target() const { return m_target; }
    qint64 sourceSize() const { return m_size; }

    // Appends bytes of the real file (length from offset) to the new file.
    bool copy(qint64 offset, qint64 length);
    bool write(const char *data, qint64 size);
    // Reads length bytes of the real file at offset; fewer only at its end.
    QByteArray read(qint64 offset, qint64 length) const;

    // Gives the new file permissions, owner and time, syncs it and renames it
    // over the real file.
    bool commit();

    Error error() const { return m_error; }
    QString errorText() const { return m_errorText; }

    // The name of the new file beside a real file of that name.
    static QByteArray newFileName(const QByteArray &name);

private:
    bool fail(Error error, const QString &text);
    // Asks the test seam at a step: true to go on.
    bool pass(Step step);
    void release(bool removeNew);

    QString m_target;
    QByteArray m_native;    // the real file's path as the file system has it
    QByteArray m_newNative; // the new file's path
    int m_in = -1;
    int m_out = -1;
    qint64 m_size = 0;
    timespec m_modified{};
    unsigned m_mode = 0;
    unsigned m_uid = 0, m_gid = 0;
    bool m_keepTime = true;
    Error m_error = NoError;
    QString m_errorText;
};

// Test seam: asked at every step of every replacement. Go lets it go on;
// Fail makes the step that follows fail (cleaned up as a failure is); Kill
// stops it right there, as a kill would: nothing more happens, nothing is
// cleaned up, the lock is released. An empty function removes the seam.
enum class SeamAction { Go, Fail, Kill };
void setReplacementSeam(std::function<SeamAction(ReplacementFile::Step step, const QString &target)> seam);

} // namespace tvl::shell
