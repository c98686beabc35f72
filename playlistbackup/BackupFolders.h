#pragma once
// The group folders of one backup run, found through the backup's record
// (BackupRecord): a group's folder is the one the record names while it is
// still that folder, renamed when the group's name changed; a folder of the
// group's name that the backup did not make is a person's and is never
// renamed, written into or taken over: the group's folder is then made
// beside it under a free name (logged). Every folder is reached through the
// backup folder's handle without following a link (BackupDir), so nothing
// is written through a folder that leads out of the backup folder.
#include <QString>

#include <functional>

namespace tvl {

class BackupRecord;
namespace jet {
class Database;
}

class BackupFolders {
public:
    // Where each event goes: the job log's action and detail.
    using Log = std::function<void(const QString &action, const QString &detail)>;

    BackupFolders(BackupRecord &record, Log log);

    // For a backup folder the station never kept a record in (made by an
    // earlier version): the folders and files the backup would write now for
    // the present name of every group and playlist of the database are its
    // own, if they are there; nothing else is taken, whatever its name.
    // copied: a record of this station's in the folder that names another
    // folder (the folder is a copy): a file is taken only while it holds
    // the bytes that record names for it, never one edited since.
    void adopt(jet::Database &db, BackupRecord *copied = nullptr);

    struct Found {
        QString name;  // the folder's name below the backup folder, once it is known
        QString error; // why the group has no folder
        bool toMake = false;
    };
    // The folder of group for the folder name wanted: the recorded one,
    // renamed to wanted when it has another name (kept as it is when it
    // cannot be renamed). When the group has none, wanted (or, when anything
    // stands at wanted, the first free name copyName gives for 2, 3...) is
    // recorded as being made and toMake set: save the record, then make().
    Found GroupFolderPath(qint64 group, const QString &wanted, const std::function<QString(int)> &copyName);
    // Makes the folder GroupFolderPath left to be made.
    Found make(qint64 group, const QString &wanted);

private:
    // Renames the group's folder current to newName; the name in force.
    QString RenameGroupFolder(qint64 group, const QString &current, const QString &newName);
    // True when other is name spelled in another letter case and the file
    // system takes it for name (FAT): both lead to the entry listed as name.
    bool spelledOtherwise(const QString &name, const QString &other) const;
    // Gives the folder from in the backup folder the name to, never over
    // anything there, keeping what it holds also where the file system's
    // driver loses that in a rename; 0 when done, else the cause (errno).
    int moveFolder(const QString &from, const QString &to);

    BackupRecord &m_record;
    Log m_log;
};

} // namespace tvl
