#pragma once
// What the backup made in one backup folder: the folder of each group and
// the files of each playlist, each with the identity it had when the backup
// left it (device and inode; for a file also its size and modification
// time). The backup deletes, renames and writes into only what the record
// names and what still is what it was there: a person's file or folder is
// never taken for the backup's own, whatever its name.
//
// What the backup is about to make is recorded before it is made (a folder
// without identity, a file marked pending), so what a killed run made is
// known to the next: the very path it recorded. The record is a small text
// file of its own in the backup folder, written whole through the
// safe-write layer, and names the backup folder's own identity: a record
// copied along with the folder to another place is not taken for that
// place's.
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace tvl {

class BackupRecord {
public:
    struct Id {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;     // files only
        qint64 modified = 0; // files only: nanoseconds since the epoch
        bool operator==(const Id &) const = default;
    };
    struct Folder {
        QString name;         // below the backup folder
        std::optional<Id> id; // none while it is being made
    };
    struct File {
        QString folder; // the group folder's name below the backup folder
        QString name;
        std::optional<Id> id; // as last written; none before the first write
        bool pending = false; // being written: the file at its path is the backup's
    };

    // The record's name in the backup folder.
    static const QString &FileName();

    // The record of the backup folder base (ending with "/"), empty.
    explicit BackupRecord(const QString &base);
    // Reads it. False, the record left empty, when the folder has none of
    // its own: none yet, one that names another folder, or one that cannot
    // be read.
    bool load();
    // Writes it, durably. Throws std::runtime_error with the reason.
    void save() const;

    // The identity of the folder at path (links followed), of the regular
    // file at path (not a link); none when there is no such thing.
    static std::optional<Id> folderId(const QString &path);
    static std::optional<Id> fileId(const QString &path);
    // True when anything at all is at path (a link that leads nowhere too).
    static bool anythingAt(const QString &path);

    const QString &base() const { return m_base; }

    // A group's folder as recorded; null when none is.
    const Folder *folder(qint64 group) const;
    void setFolder(qint64 group, const Folder &folder);
    void forgetFolder(qint64 group);
    // The group's folder is now called newName: so are the folder parts of
    // the files recorded in it.
    void renameFolder(qint64 group, const QString &newName);
    // True when the recorded folder is the one at its path.
    bool owns(const Folder &folder) const;

    // A playlist's files as recorded: the backup it has now, and older ones
    // not yet deleted.
    QList<File> &files(qint64 playlist) { return m_files[playlist]; }
    void forgetFiles(qint64 playlist) { m_files.erase(playlist); }
    QString path(const File &file) const { return m_base + file.folder + QLatin1Char('/') + file.name; }
    // True when the file at the recorded path is the one recorded, or any
    // regular file while it is pending.
    bool owns(const File &file) const;

private:
    QString m_base;
    std::map<qint64, Folder> m_folders;
    std::map<qint64, QList<File>> m_files;
};

} // namespace tvl
