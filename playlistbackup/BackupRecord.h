#pragma once
// What one station's backup made in one backup folder: the folder of each
// group, with an identity a folder made later at the same inode does not
// share, and the files of each playlist, each with the length and a hash of
// the bytes the backup wrote. A file is the backup's while it holds those
// bytes, whatever its times; a folder while it is that folder. The backup
// deletes, renames and writes into only what the record names and what
// still is what it made: a person's file or folder is never touched,
// whatever its name.
//
// What the backup is about to make is recorded before it is made (a folder
// without identity, a file with the bytes it is about to get), so what a
// killed run made is known to the next: the very path and bytes it
// recorded. The record is a small text file of its own in the backup
// folder, written whole through the safe-write layer; the files a run is
// about to write are noted at its end in parts, each sealed after the one
// before, and the next whole write folds them in. It proves itself: it
// names the station that wrote it and the backup folder's identity, and
// each part ends with a hash over it and the seal before. It is opened
// without following a link and without blocking, and only a regular file
// is read: a record that fails any of this is no record (load() says why).
#include "platform/shell/FileId.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace tvl {

class BackupRecord {
public:
    // What a file holds: its length and a hash over its bytes.
    struct Content {
        qint64 size = -1; // -1: nothing known
        QByteArray hash;
        bool known() const { return size >= 0; }
        bool operator==(const Content &) const = default;
    };
    struct Folder {
        QString name;                    // below the backup folder
        std::optional<shell::FileId> id; // none while it is being made
    };
    // When the file's bytes were last read or written: its device, inode,
    // length and times. Any change of its bytes changes its change time,
    // which no program can set: while the stamp is the same, the bytes are
    // the ones known then and need not be read again. A file whose stamp
    // differs (a touched one too) is read, and is the backup's when its
    // bytes are, whatever its times.
    struct Stamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1; // -1: none
        qint64 modified = 0;
        qint64 changed = 0;
        bool known() const { return size >= 0; }
        bool operator==(const Stamp &) const = default;
    };
    struct File {
        QString folder; // the group folder's name below the backup folder
        QString name;
        Content written; // as last written; unknown before the first write
        Content pending; // being written: the bytes it is getting; unknown otherwise
        Stamp seen;      // when it was last known to hold written
        bool isPending() const { return pending.known(); }
    };

    enum class Loaded { Yes, Missing, Refused };

    // The record of station in the backup folder base (ending with "/"),
    // empty, kept in base under fileName.
    BackupRecord(const QString &base, const QString &station, const QString &fileName);

    // The name a station's record has when nothing stands in its way, and
    // the names it takes when something does (copy 2, 3...).
    static QString fileNameFor(const QString &station, int copy = 1);
    // True for a name fileNameFor gives (of any station).
    static bool isRecordName(const QString &name);
    const QString &fileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    QString filePath() const { return m_base + m_fileName; }

    // Reads it. Anything but Yes leaves the record empty; Refused says why
    // in *reason (a link, no regular file, a damaged record, another
    // station's, another folder's).
    Loaded load(QString *reason = nullptr);
    // Writes it, durably. Throws std::runtime_error with the reason, also
    // when anything but a regular file stands at its name.
    void save() const;
    // Puts these files (of the given playlists) on record as given, durably:
    // each takes the place of the file of the same folder and name, or is
    // added. They go to the end of the record as a part sealed after it,
    // added in place through the safe-write layer: a few lines written and
    // synced where a save rewrites the whole. Only the record this one last
    // wrote or read is added to; when that is not what stands at its name,
    // when a folder changed since (a note names files only), or when the
    // part cannot be added, the whole record is saved. Throws as save().
    void note(const QList<std::pair<qint64, File>> &files);
    // The station named by a sound record at path (any station's); none for
    // anything else.
    static std::optional<QString> stationOf(const QString &path);

    // The identity of the folder at path, opened (a link at path followed
    // only with followLink); none when there is no such folder.
    static std::optional<shell::FileId> folderId(const QString &path, bool followLink);
    // The bytes of the regular file at path (opened without following a
    // link, never blocking); none for anything else. When expected is
    // given, a file of another length is not read: its content is then
    // returned with its length alone.
    static std::optional<Content> contentAt(const QString &path, const QList<Content> &expected = {});
    static Content contentOf(const QByteArray &bytes);
    // The stamp of the regular file at path (not a link); none for anything else.
    static std::optional<Stamp> stampAt(const QString &path);
    // True when anything at all is at path (a link that leads nowhere too).
    static bool anythingAt(const QString &path);

    const QString &base() const { return m_base; }
    const QString &station() const { return m_station; }

    // A group's folder as recorded; null when none is.
    const Folder *folder(qint64 group) const;
    void setFolder(qint64 group, const Folder &folder);
    void forgetFolder(qint64 group);
    // The group's folder is now called newName: so are the folder parts of
    // the files recorded in it.
    void renameFolder(qint64 group, const QString &newName);
    // True when the recorded folder is the one at its path; one still being
    // made only while it is an empty folder (the run that made it was killed
    // before anything went into it).
    bool owns(const Folder &folder) const;

    // A playlist's files as recorded: the backup it has now, and older ones
    // not yet deleted.
    QList<File> &files(qint64 playlist) { return m_files[playlist]; }
    void forgetFiles(qint64 playlist) { m_files.erase(playlist); }
    QString path(const File &file) const { return m_base + file.folder + QLatin1Char('/') + file.name; }
    // What the file at the recorded path holds when it is the backup's:
    // the bytes written, or, while pending, the ones it is getting; none
    // when it holds anything else (or is no regular file). The file's stamp
    // is brought up to date.
    std::optional<Content> ownContent(File &file) const;
    bool owns(File &file) const { return ownContent(file).has_value(); }

private:
    // The record as this one last wrote or read it, whole and sealed: what
    // a note is added to.
    struct OnDisk {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        QByteArray seal; // its last
    };
    // False when the part could not be added (nothing added is then read).
    bool appendNote(const QList<std::pair<qint64, File>> &files) const;

    QString m_base;
    QString m_station;
    QString m_fileName;
    std::map<qint64, Folder> m_folders;
    std::map<qint64, QList<File>> m_files;
    mutable std::optional<OnDisk> m_onDisk;
    mutable bool m_foldersChanged = false; // since the record was last written or read
};

} // namespace tvl
