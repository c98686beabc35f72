#include "playlistbackup/BackupFolders.h"

#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/shell/FileBytes.h"
#include "playlistbackup/BackupNames.h"
#include "playlistbackup/BackupRecord.h"
#include "playlistbackup/M3UFile.h"

#include <cerrno>
#include <stdexcept>

namespace tvl {

namespace {

// True when the copied record names that file of the playlist with those bytes.
bool copiedHolds(BackupRecord &copied, qint64 playlist, const BackupRecord::File &file,
                 const BackupRecord::Content &content)
{
    for (const BackupRecord::File &recorded : copied.files(playlist)) {
        if (recorded.folder == file.folder && recorded.name == file.name &&
            (recorded.written == content || recorded.pending == content))
            return true;
    }
    return false;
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
            // backup's while it holds them.
            const BackupDir::Ptr dir = m_record.folderDir(folder->name);
            std::optional<BackupRecord::Content> content =
                dir ? BackupRecord::contentIn(*dir, file.name) : std::nullopt;
            if (content && copied && !copiedHolds(*copied, playlist, file, *content))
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
        // A run killed after renaming the folder left it under the new name.
        const std::optional<fileid::FileId> there = base.folderIdAt(wanted);
        if (recorded->id && there && *there == *recorded->id) {
            m_record.renameFolder(group, wanted);
            return {wanted, QString(), false};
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
    // A folder or file in the way is not replaced (not even an empty folder,
    // which a plain rename would): the group keeps its folder as it is.
    // Any other failure is said: the group's backups stay under the old name.
    if (const int error = m_record.baseDir()->rename(current, newName)) {
        if (error != EEXIST)
            m_log(QStringLiteral("Rename Folder"), QStringLiteral("%1 --> %2: nicht umbenannt (%3)")
                                                       .arg(current, newName, shell::systemText(error)));
        return current;
    }
    m_record.renameFolder(group, newName);
    m_log(QStringLiteral("Rename Folder"), current + QStringLiteral(" --> ") + newName);
    return newName;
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
