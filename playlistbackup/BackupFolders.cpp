#include "playlistbackup/BackupFolders.h"

#include "platform/fileid/MountAbilities.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/shell/FileBytes.h"
#include "playlistbackup/BackupNames.h"
#include "playlistbackup/BackupRecord.h"
#include "playlistbackup/M3UFile.h"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace tvl {

namespace {

// The bytes the copied record names for that file of the playlist.
QList<BackupRecord::Content> copiedContents(BackupRecord &copied, qint64 playlist,
                                            const BackupRecord::File &file)
{
    QList<BackupRecord::Content> contents;
    for (const BackupRecord::File &recorded : copied.files(playlist)) {
        if (recorded.folder != file.folder || recorded.name != file.name)
            continue;
        for (const BackupRecord::Content &content : {recorded.written, recorded.pending})
            if (content.known())
                contents << content;
    }
    return contents;
}

// The name a group's folder passes through on its way to newName, where
// the file system takes newName for the folder's own name (a change of
// letter case on FAT).
QString passingName(const QString &newName)
{
    return QLatin1Char('~') + newName;
}

} // namespace

BackupFolders::BackupFolders(BackupRecord &record, Log log) : m_record(record), m_log(std::move(log)) {}

void BackupFolders::adopt(jet::Database &db, BackupRecord *copied)
{
    jet::Recordset groups = db.OpenRecordset(QStringLiteral("select GRID, Name from pl_group"));
    for (; !groups.Eof(); groups.MoveNext()) {
        const qint64 group = groups.Fields(0).AsLong();
        try {
            const QString name = BackupNames::groupFolder(group, groups.Fields(1).Value()).text;
            if (const BackupDir::Ptr dir = m_record.baseDir()->folder(name))
                m_record.setFolder(group, {name, dir->id()}, dir);
        } catch (const std::runtime_error &) {
            // A group without a name has no folder.
        }
    }
    jet::Recordset playlists = db.OpenRecordset(QStringLiteral("select NID, Name, GRID from pl_name"));
    for (; !playlists.Eof(); playlists.MoveNext()) {
        const BackupRecord::Folder *folder =
            playlists.Fields(2).IsNull() ? nullptr : m_record.folder(playlists.Fields(2).AsLong());
        if (!folder)
            continue;
        const qint64 playlist = playlists.Fields(0).AsLong();
        try {
            BackupRecord::File file{folder->name,
                                    BackupNames::playlistFile(playlist, playlists.Fields(1).Value()).text,
                                    {},
                                    {},
                                    {}};
            // Taken with the bytes it has now: from here on it is the
            // backup's while it holds them. In a copy, only with bytes the
            // copied record names (a file of another length is not read).
            const BackupDir::Ptr dir = m_record.folderDir(folder->name);
            const QList<BackupRecord::Content> named =
                copied ? copiedContents(*copied, playlist, file) : QList<BackupRecord::Content>();
            std::optional<BackupRecord::Content> content =
                dir && (!copied || !named.isEmpty()) ? BackupRecord::contentIn(*dir, file.name, named)
                                                     : std::nullopt;
            if (content && copied && !named.contains(*content))
                content.reset();
            if (content) {
                file.written = *content;
                m_record.files(playlist) << file;
            }
        } catch (const std::runtime_error &) {
            // A playlist without a name has no file.
        }
    }
}

BackupFolders::Found BackupFolders::GroupFolderPath(qint64 group, const QString &wanted,
                                                    const std::function<QString(int)> &copyName)
{
    const BackupDir &base = *m_record.baseDir();
    if (const BackupRecord::Folder *recorded = m_record.folder(group)) {
        if (const BackupDir::Ptr dir = m_record.folderDir(recorded->name)) {
            const QString current = recorded->name;
            m_record.setFolder(group, {current, dir->id()}, dir);
            // The group's name changed (a change of letter case too: names
            // are compared as the file system compares them), or its folder
            // stood beside a person's of its name.
            return {current == wanted ? current : RenameGroupFolder(group, current, wanted), QString(),
                    false};
        }
        // A run killed after renaming the folder left it under the new
        // name, or on its way there under the name it passes through.
        for (const QString &at : {wanted, passingName(wanted)}) {
            if (const BackupDir::Ptr dir = m_record.groupFolderAt(group, at)) {
                m_record.renameFolder(group, at);
                m_record.setFolder(group, {at, dir->id()}, dir);
                return {at == wanted ? at : RenameGroupFolder(group, at, wanted), QString(), false};
            }
        }
        // Gone, or no longer the folder the backup made.
        m_record.forgetFolder(group);
    }
    // A folder made beside a person's folder of that name: limited, so a
    // folder full of such names cannot hold the run.
    constexpr int kMostCopies = 100;
    for (int copy = 1; copy <= kMostCopies; ++copy) {
        const QString name = copy == 1 ? wanted : copyName(copy);
        if (base.anythingAt(name))
            continue;
        if (copy > 1)
            m_log(QStringLiteral("Save Playlist"),
                  QStringLiteral("%1: gehört nicht zur Sicherung, die Gruppe %2 wird in %3 gesichert")
                      .arg(wanted)
                      .arg(group)
                      .arg(name));
        m_record.setFolder(group, {name, std::nullopt});
        return {name, QString(), true};
    }
    return {QString(), QStringLiteral("%1: gehört nicht zur Sicherung").arg(wanted), false};
}

QString BackupFolders::RenameGroupFolder(qint64 group, const QString &current, const QString &newName)
{
    int error = moveFolder(current, newName);
    // A new name in another letter case only, where the file system tells
    // no case apart (FAT): it takes the new name for the folder's own and
    // refuses the rename, or makes none. The folder goes through a free
    // name, where the next run finds it too should this one be killed.
    if (error != 0 || !m_record.baseDir()->names().contains(newName)) {
        if (spelledOtherwise(current, newName)) {
            const QString passing = passingName(newName);
            error = moveFolder(current, passing);
            if (error == 0) {
                m_record.renameFolder(group, passing);
                error = moveFolder(passing, newName);
                if (error != 0) {
                    m_log(QStringLiteral("Rename Folder"),
                          QStringLiteral("%1 --> %2: nicht umbenannt (%3)")
                              .arg(current, newName, shell::systemText(error)));
                    return passing;
                }
            }
        }
    }
    // A folder or file in the way is not replaced (not even an empty folder,
    // which a plain rename would): the group keeps its folder as it is.
    // Any other failure is said: the group's backups stay under the old name.
    if (error != 0) {
        if (error != EEXIST)
            m_log(QStringLiteral("Rename Folder"), QStringLiteral("%1 --> %2: nicht umbenannt (%3)")
                                                       .arg(current, newName, shell::systemText(error)));
        return current;
    }
    m_record.renameFolder(group, newName);
    m_log(QStringLiteral("Rename Folder"), current + QStringLiteral(" --> ") + newName);
    return newName;
}

bool BackupFolders::spelledOtherwise(const QString &name, const QString &other) const
{
    const BackupDir &base = *m_record.baseDir();
    return name != other && name.compare(other, Qt::CaseInsensitive) == 0 && base.anythingAt(name) &&
           base.anythingAt(other) && !base.names().contains(other);
}

int BackupFolders::moveFolder(const QString &from, const QString &to)
{
    const BackupDir &base = *m_record.baseDir();
    if (!fileid::mountLacks(base.handle(), QByteArray(), fileid::Ability::FolderRenames))
        return base.rename(from, to);
    // The driver would lose what the folder holds: a folder of the new name
    // is made, what the old one holds goes into it one entry at a time, and
    // the old one goes once it is empty.
    const BackupDir::Ptr old = base.folder(from);
    if (!old)
        return ENOENT;
    if (base.anythingAt(to))
        return EEXIST;
    const BackupDir::Ptr made = base.makeFolder(to) ? base.folder(to) : nullptr;
    if (!made)
        return errno != 0 ? errno : EIO;
    for (const QString &name : old->names()) {
        if (const int error = old->moveInto(name, *made))
            return error;
    }
    return base.removeFolder(from) ? 0 : errno;
}

BackupFolders::Found BackupFolders::make(qint64 group, const QString &wanted)
{
    // Fails when anything of that name appeared in the meantime; opened at
    // once, while it is still the empty folder just made.
    const BackupDir &base = *m_record.baseDir();
    const BackupDir::Ptr dir = base.makeFolder(wanted) ? base.folder(wanted) : nullptr;
    if (!dir || !dir->isEmpty()) {
        m_record.forgetFolder(group);
        return {QString(), QStringLiteral("Pfad nicht gefunden"), false};
    }
    m_record.setFolder(group, {wanted, dir->id()}, dir);
    return {wanted, QString(), false};
}

} // namespace tvl
