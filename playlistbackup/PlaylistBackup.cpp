#include "playlistbackup/PlaylistBackup.h"

#include "importer/GlobalIntake.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Error.h"
#include "playlistbackup/GlobalAutosave.h"
#include "playlistbackup/TvlM3U.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <stdexcept>

namespace tvl {

namespace {

const QString kGlobal = QStringLiteral("Global");
// Playlists whose flags are cleared in one transaction.
constexpr int kFlagBatch = 50;

QString withSlash(QString folder)
{
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A failure that ends the run, with the number the log shows.
struct RunError {
    qint32 number;
    QString text;
};

RunError runErrorOf(const std::exception &e)
{
    if (const auto *jet = dynamic_cast<const jet::Error *>(&e))
        return {jet->number, jet->text};
    if (const auto *vb = dynamic_cast<const vbrt::Error *>(&e))
        return {vb->number(), vb->description()};
    return {5, QString::fromUtf8(e.what())}; // "Invalid procedure call or argument"
}

QString requiredText(const jet::Recordset &rs, const QString &column)
{
    const jet::Field f = rs.Fields(column);
    if (f.IsNull())
        throw vbrt::Error(94, QStringLiteral("Ungültige Verwendung von Null"));
    return f.AsText();
}

} // namespace

const QString &PlaylistBackup::JobName()
{
    static const QString name = QStringLiteral("Rollwarden");
    return name;
}

PlaylistBackup::PlaylistBackup(ProgramContext &context) : m_context(context) {}

void PlaylistBackup::log(const QString &action, const QString &detail, const QString &errorText,
                         qint32 errorNumber)
{
    if (onLog)
        onLog(action, detail, errorNumber);
    // A log line that cannot be written must not stop the backup itself.
    try {
        WriteJobLog(m_context.dataPath(), JobName(), action, detail, errorText, errorNumber);
    } catch (const std::exception &) {
    }
}

QString PlaylistBackup::ReplaceChars(QString text, const QString &chars, const QString &replacement)
{
    return ReplaceCharSet(text, chars, replacement);
}

QString PlaylistBackup::Prefix(qint64 number)
{
    return QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

QString PlaylistBackup::cleanName(const QString &name)
{
    return ReplaceChars(name, TvlM3U::FileNameChars(), QStringLiteral("_")).trimmed();
}

QString PlaylistBackup::PlaylistFileName(qint64 playlistNumber, const QString &playlistName)
{
    return Prefix(playlistNumber) + QLatin1Char('-') + cleanName(playlistName) + QStringLiteral(".m3u");
}

QString PlaylistBackup::ExistingPlaylistFile(const QString &groupFolder, qint64 playlistNumber)
{
    const QString prefix = Prefix(playlistNumber) + QLatin1Char('-');
    const QStringList files = QDir(groupFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : files)
        if (name.startsWith(prefix))
            return name;
    return QString();
}

QString PlaylistBackup::RenameGroupFolder(const QString &folder, const QString &newName)
{
    const QFileInfo info(folder);
    const QString oldName = info.fileName();
    if (!QDir(info.path()).rename(oldName, newName))
        return oldName;
    log(QStringLiteral("Rename Folder"), oldName + QStringLiteral(" --> ") + newName);
    return newName;
}

QString PlaylistBackup::GroupFolderPath(const QString &base, qint64 groupNumber, const QString &groupName)
{
    const QString prefix = Prefix(groupNumber) + QLatin1Char('-');
    const QString wanted = prefix + cleanName(groupName);
    const QDir dir(base);
    if (!dir.exists())
        return QString();
    // In name order, so the same folder is taken on every run.
    const QStringList folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &name : folders) {
        if (!name.startsWith(prefix))
            continue;
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return base + name;
        return base + RenameGroupFolder(base + name, wanted);
    }
    if (!dir.mkdir(wanted))
        return QString();
    return base + wanted;
}

bool PlaylistBackup::SaveChangedPlaylists()
{
    GlobalValues &settings = m_context.settings();
    try {
        jet::Idle(jet::dbRefreshCache);
        QString base = withSlash(settings.GetKeyValue(kGlobal, QStringLiteral("PlaylistVerzeichnis"),
                                                      m_context.dataPath() + QStringLiteral("/Playlisten/")));
        if (!QFileInfo(base).isDir() && !QDir().mkdir(base))
            throw vbrt::Error(76, QStringLiteral("Pfad nicht gefunden: %1").arg(base));
        const QString once =
            settings.GetKeyValue(kGlobal, QStringLiteral("PlaylistverzeichnisNew"), QString());
        if (!once.isEmpty() && QFileInfo(once).isDir())
            base = withSlash(once);

        TvlM3U m3u(m_context.dataPath());
        m3u.DbName = settings.DbName;
        QString writerError;
        QObject::connect(
            &m3u, &TvlM3U::Message,
            [&writerError](qint32, const QString &text, const QString &) { writerError = text; });

        jet::Database db(settings.DbName);
        m3u.useOpenDatabase(&db);
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("VPLGROUP_SAVE"));
        bool inBatch = false;
        int batched = 0;
        // On an error the flags cleared so far in the open batch are kept.
        auto commitOnError = qScopeGuard([&] {
            if (inBatch) {
                try {
                    db.CommitTrans();
                } catch (const std::exception &) {
                }
            }
        });
        for (; !rs.Eof(); rs.MoveNext()) {
            const jet::Field grid = rs.Fields(QStringLiteral("GRID"));
            if (grid.IsNull())
                throw vbrt::Error(94, QStringLiteral("Ungültige Verwendung von Null"));
            const qint64 nid = rs.Fields(QStringLiteral("NID")).AsLong();
            const QString groupName = requiredText(rs, QStringLiteral("grname"));
            const QString playlistName = requiredText(rs, QStringLiteral("plname"));

            const QString folder = GroupFolderPath(base, grid.AsLong(), groupName);
            if (folder.isEmpty()) {
                // Never written into the base folder itself: the playlist
                // waits for a run that finds its group's folder.
                log(QStringLiteral("Save Playlist"),
                    QStringLiteral("Kein Ordner für Gruppe %1 (%2): %3")
                        .arg(grid.AsLong())
                        .arg(groupName, playlistName),
                    QStringLiteral("Pfad nicht gefunden"), 76);
                continue;
            }
            m3u.sM3UBasPath = folder + QLatin1Char('/');
            const QString oldFile = ExistingPlaylistFile(folder, nid);
            const QString fileName = PlaylistFileName(nid, playlistName);

            writerError.clear();
            m3u.Rollwarden(qint32(nid), fileName, false);
            const bool written = m3u.ErrorCount == 0;
            log(QStringLiteral("Save Playlist"), m3u.sM3UBasPath + fileName, writerError,
                written ? 0 : TvlM3U::MsgFileError);
            if (!written)
                continue; // the previous backup and the flag stay as they were

            // The old file goes only now that the new one is complete.
            if (!oldFile.isEmpty()) {
                log(QStringLiteral("Delete old Playlist"), oldFile);
                if (oldFile != fileName)
                    QFile::remove(m3u.sM3UBasPath + oldFile);
            }
            // Flags are cleared in batches: one commit (and disk sync) per
            // playlist would cost more than writing its file. A run cut short
            // loses no backup, at worst it writes a few playlists again.
            if (!inBatch) {
                db.BeginTrans();
                inBatch = true;
            }
            rs.Edit();
            rs.Fields(QStringLiteral("Sicherung")).setValue(false);
            rs.Update();
            if (++batched == kFlagBatch) {
                db.CommitTrans();
                inBatch = false;
                batched = 0;
            }
        }
        if (inBatch)
            db.CommitTrans();
        inBatch = false;
        rs.Close();
        m3u.useOpenDatabase(nullptr);
        db.Close();
        settings.WriteKeyValue(kGlobal, QStringLiteral("PlaylistverzeichnisNew"), QString());
        return true;
    } catch (const std::exception &e) {
        const RunError err = runErrorOf(e);
        log(QStringLiteral("Save Playlist"), QStringLiteral("Error"), err.text, err.number);
        return false;
    }
}

} // namespace tvl
