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
// names the station that wrote it, the backup folder's identity and the
// name the station gave the folder (which proves the folder where its file
// system has no identity of its own: the device number that stands in
// moves with a replug, and another stick may get it), and
// each part ends with a hash over it and the seal before. It is opened
// without following a link and without blocking, and only a regular file
// is read: a record that fails any of this is no record (load() says why).
//
// Each whole write gives the record the next generation, and each part noted
// after it counts: the station keeps the generation and the parts of the
// record it wrote last (BackupStation), so a record of its own that it
// wrote before (put back from a copy, or cut at a seal) is known as such.
//
// Everything in the backup folder is reached through the folder's handle
// and the handles of the group folders the record names (BackupDir), each
// opened once and only while it is the folder on record.
#include "platform/fileid/FileId.h"
#include "platform/safewrite/SyncBatch.h"
#include "playlistbackup/BackupDir.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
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
        QString name;                     // below the backup folder
        std::optional<fileid::FileId> id; // none while it is being made
    };
    // When the file's bytes were last read or written: its version (its
    // identity, which a remount keeps, its length and its times). Any change
    // of its bytes changes its change time, which no program can set: while
    // the version is the same, the bytes are the ones known then and need
    // not be read again. A file whose version differs (a touched one too) is
    // read, and is the backup's when its bytes are, whatever its times.
    struct File {
        QString folder; // the group folder's name below the backup folder
        QString name;
        Content written;          // as last written; unknown before the first write
        Content pending;          // being written: the bytes it is getting; unknown otherwise
        fileid::FileVersion seen; // when it was last known to hold written
        bool isPending() const { return pending.known(); }
    };

    enum class Loaded { Yes, Missing, Refused };

    // The record of station in the backup folder base, empty, kept in base
    // under fileName.
    BackupRecord(BackupDir::Ptr base, const QString &station, const QString &fileName);

    // The name a station's record has when nothing stands in its way, and
    // the names it takes when something does (copy 2, 3...).
    static QString fileNameFor(const QString &station, int copy = 1);
    // True for a name fileNameFor gives (of any station).
    static bool isRecordName(const QString &name);
    const QString &fileName() const { return m_fileName; }
    void setFileName(const QString &fileName)
    {
        m_fileName = fileName;
        m_asRead = false;
    }
    QString filePath() const { return m_base + m_fileName; }

    // The name the station gave the backup folder (kept in the record and
    // by the station), which proves the folder where its file system has
    // no identity of its own; a record naming another is another folder's.
    // Empty: the station knows none.
    void expectFolderName(const QString &name) { m_expectedName = name; }
    // The folder's name as the record has it (one is made for a record that has none).
    const QString &folderName() const;
    // Read from a folder reached through another device than when it was
    // written (proven by the folder's name): the identity it had then.
    const std::optional<fileid::FileId> &movedFrom() const { return m_movedFrom; }

    // Reads it. Anything but Yes leaves the record empty; Refused says why
    // in *reason (a link, no regular file, a damaged record, another
    // station's, another folder's).
    // anyFolder: read also when it is another folder's (what a copy of a
    // backup folder holds), to know what that folder's files held.
    Loaded load(QString *reason = nullptr, bool anyFolder = false);
    // Writes it, durably, as the next generation; a record that would say
    // just what the one at its name says is left as it is. Throws
    // std::runtime_error with the reason, also when anything but a regular
    // file stands at its name or the backup folder is no longer in its place.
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
    // The station named by a sound record of that name in folder (any
    // station's); none for anything else.
    static std::optional<QString> stationOf(const BackupDir &folder, const QString &name);

    // What the regular file of that name in folder holds (opened without
    // following a link, never blocking, read a piece at a time); none for
    // anything else. When expected is given, a file of another length is
    // not read: its content is then returned with its length alone; without
    // it, a file longer than any backup can be is none of the backup's and
    // not read either (none). *checked, when given, gets the version of the
    // file read.
    static std::optional<Content> contentIn(const BackupDir &folder, const QString &name,
                                            const QList<Content> &expected = {},
                                            fileid::FileVersion *checked = nullptr);
    static Content contentOf(const QByteArray &bytes);

    // The backup folder's path, ending with "/".
    const QString &base() const { return m_base; }
    const BackupDir::Ptr &baseDir() const { return m_dir; }
    const QString &station() const { return m_station; }

    // The generation of the record as last written or read, and the parts
    // noted after it since.
    quint64 generation() const { return m_generation; }
    // Read as an earlier version wrote it (identities by the device): the
    // next save writes it in the present layout.
    bool inEarlierLayout() const { return m_earlier; }
    int parts() const { return m_parts; }
    // The next whole write is of a generation after this one (the station
    // wrote one of this generation before).
    void followGeneration(quint64 generation)
    {
        if (generation > m_generation)
            m_asRead = false;
        m_generation = std::max(m_generation, generation);
    }

    // The record's own line for a group's folder, and for the file a
    // playlist's backup is in now (its first; the bytes written alone);
    // empty when there is none.
    QByteArray folderLine(qint64 group) const;
    QByteArray fileLine(qint64 playlist) const;
    // Takes in what such lines, from a record newer than this one, know: a
    // group's folder as they name it; a file of a playlist with the bytes
    // they name, the bytes this record knew it by kept as the other bytes
    // it may hold. Lines that cannot be read are passed over.
    void addNewer(const QList<QByteArray> &lines);

    // A group's folder as recorded; null when none is.
    const Folder *folder(qint64 group) const;
    // dir, when given, is the folder opened (kept while it is that folder).
    void setFolder(qint64 group, const Folder &folder, BackupDir::Ptr dir = nullptr);
    void forgetFolder(qint64 group);
    // The group's folder is now called newName: so are the folder parts of
    // the files recorded in it.
    void renameFolder(qint64 group, const QString &newName);
    // The group folder on record under that name, opened (once) from the
    // backup folder without following a link, while it is the folder on
    // record: the same identity where identities last across mounts, else
    // (and where reached through another device) while it holds a file of
    // the backup's with the bytes it was given, or nothing where nothing is
    // recorded in it; one still being made only while it is an empty
    // folder (the run that made it was killed before anything went into
    // it). Null otherwise.
    BackupDir::Ptr folderDir(const QString &name) const;
    bool owns(const Folder &folder) const { return folderDir(folder.name) != nullptr; }
    // The folder of group as recorded, found under another name (a run
    // killed after renaming it left it there), opened while it is that
    // folder, as folderDir has it; null otherwise.
    BackupDir::Ptr groupFolderAt(qint64 group, const QString &name) const;

    // A playlist's files as recorded: the backup it has now, and older ones
    // not yet deleted.
    QList<File> &files(qint64 playlist)
    {
        m_asRead = false;
        return m_files[playlist];
    }
    void forgetFiles(qint64 playlist)
    {
        m_asRead = false;
        m_files.erase(playlist);
    }
    QString path(const File &file) const { return m_base + file.folder + QLatin1Char('/') + file.name; }
    // What the file at the recorded path holds when it is the backup's:
    // the bytes written, or, while pending, the ones it is getting; none
    // when it holds anything else, is no regular file, or its folder is not
    // the one on record. The file's version is brought up to date; *checked,
    // when given, gets the version of the file found.
    std::optional<Content> ownContent(File &file, fileid::FileVersion *checked = nullptr) const;
    bool owns(File &file) const { return ownContent(file).has_value(); }

private:
    // The record as this one last wrote or read it, whole and sealed: what
    // a note is added to.
    struct OnDisk {
        fileid::FileId id;
        qint64 size = 0;
        QByteArray seal; // its last
    };
    // A folder's identity as seen through the device the folder was
    // reached through when the record was written: as seen through the
    // present one (read through another device since).
    void throughPresentDevice(std::optional<fileid::FileId> &id) const;
    // Whether an identity in the backup folder tells its folder or file
    // from another across mounts: by its file system's own identity, or by
    // inode numbers its driver keeps from one mount to the next. Where not
    // (FAT and exFAT sticks, network shares), a folder or file is the
    // backup's by what it holds alone. Asked once.
    bool identitiesLast() const;
    // True when the folder dir holds a file the record has in the folder
    // recordedName with the bytes the backup gave it, or is empty with none
    // recorded there.
    bool holdsOwnFile(const BackupDir &dir, const QString &recordedName) const;
    // The folder at name when it is the recorded one (see folderDir).
    BackupDir::Ptr recordedFolderAt(const Folder &recorded, const QString &name) const;
    // False when the part could not be added (nothing added is then read).
    bool appendNote(const QList<std::pair<qint64, File>> &files) const;
    // The record's text before its seal, as of the given generation.
    QByteArray text(quint64 generation) const;
    // Takes in one "G" (only where folders is true) or "F" line; noted: the
    // file takes the place of the one of its folder and name. False when it
    // cannot be read.
    bool readLine(const QByteArray &line, bool folders, bool noted);

    BackupDir::Ptr m_dir;
    QString m_base;
    QString m_station;
    QString m_fileName;
    std::map<qint64, Folder> m_folders;
    std::map<qint64, QList<File>> m_files;
    mutable std::optional<OnDisk> m_onDisk;
    mutable bool m_foldersChanged = false; // since the record was last written or read
    mutable quint64 m_generation = 0;
    mutable int m_parts = 0;
    // Nothing was changed, or handed out to be changed, since the record was
    // read in the present layout or written: it says what the file says.
    mutable bool m_asRead = false;
    mutable bool m_earlier = false;
    QString m_expectedName;
    mutable QString m_folderName;
    std::optional<fileid::FileId> m_movedFrom;
    // The group folders opened so far, by name: each opened once.
    mutable std::map<QString, BackupDir::Ptr> m_dirs;
    mutable std::optional<bool> m_identitiesLast;
    // Its saves and notes, each durable before it returns, through one
    // journal while the record lives (a run notes its files many times).
    mutable safewrite::SyncBatch m_writes{safewrite::SyncBatch::Journals::Kept};
};

} // namespace tvl
