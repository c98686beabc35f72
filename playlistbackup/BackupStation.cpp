#include "playlistbackup/BackupStation.h"

#include "foundation/StepGuard.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/TableDef.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {

namespace {

const QString kTable = QStringLiteral("RollwardenStation");
// What the station keeps of its record in each backup folder: the stand
// ("Stand": generation and parts) and the lines of what it put in place
// ("G <group>", "F <playlist>").
const QString kLinesTable = QStringLiteral("RollwardenProtokoll");
const QString kStand = QStringLiteral("Stand");

// A folder's key as earlier versions made it, by the device it was reached
// through: still the key where its file system has no identity of its own.
QString deviceKey(const fileid::FileId &folder)
{
    return QStringLiteral("Ordner %1 %2 %3").arg(folder.device).arg(folder.inode).arg(folder.mark);
}

// A folder's key: its file system's own identity (which a remount through
// another device keeps), inode and mark, of fixed length.
QString folderKey(const fileid::FileId &folder)
{
    if (!fileid::identityTells(folder))
        return deviceKey(folder);
    fileid::FileId withoutDevice = folder;
    withoutDevice.device = 0;
    return QStringLiteral("Ordner ") +
           QString::fromLatin1(
               QCryptographicHash::hash(withoutDevice.text(), QCryptographicHash::Sha256).toHex().left(40));
}

// A folder's key among the record's lines: short, as every line has it twice (row and index).
QString linesKeyOf(const QString &key)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}
QString linesKey(const fileid::FileId &folder)
{
    return linesKeyOf(folderKey(folder));
}

// A path of any length as a key of fixed length.
QString pathKey(const QString &path)
{
    return QStringLiteral("Pfad ") +
           QString::fromLatin1(
               QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}
// The key of the identity of the folder at a path.
QString pathFolderKey(const QString &path)
{
    return pathKey(path) + QStringLiteral(" Ordner");
}

// The key of the name the station gave the folder at a path.
QString pathNameKey(const QString &path)
{
    return pathKey(path) + QStringLiteral(" Name");
}

// Tables like the station's own, so every tool that walks the station's
// tables reads them as it reads theirs.
void makeTable(jet::Database &db, const jet::TableDef &table)
{
    if (!db.connection()->objectKind(table.Name).isEmpty())
        return;
    try {
        db.CreateTableDef(table);
    } catch (const std::exception &) {
        // Made by another run meanwhile.
        if (db.connection()->objectKind(table.Name).isEmpty())
            throw;
    }
}

} // namespace

BackupStation::BackupStation(jet::Database &db) : m_db(db)
{
    makeTable(
        m_db,
        jet::TableDef{
            kTable,
            0,
            {jet::textField(QStringLiteral("Schluessel"), 64), jet::textField(QStringLiteral("Wert"), 255)},
            {jet::IndexDef{QStringLiteral("PrimaryKey"), {QStringLiteral("Schluessel")}, true, true}}});
    makeTable(m_db, jet::TableDef{kLinesTable,
                                  0,
                                  {jet::textField(QStringLiteral("Ordner"), 16),
                                   jet::textField(QStringLiteral("Schluessel"), 64),
                                   jet::field(QStringLiteral("Zeile"), jet::dbMemo)},
                                  {jet::IndexDef{QStringLiteral("PrimaryKey"),
                                                 {QStringLiteral("Ordner"), QStringLiteral("Schluessel")},
                                                 true,
                                                 true}}});
    if (const std::optional<QString> id = value(QStringLiteral("Station"))) {
        m_id = *id;
        return;
    }
    m_db.BeginTrans();
    auto rollback = qScopeGuard([this] { tryStep([this] { m_db.Rollback(); }); });
    // Another run may have made it meanwhile: the first one made stays.
    if (const std::optional<QString> id = value(QStringLiteral("Station"))) {
        m_id = *id;
    } else {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        m_id = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
        m_db.Execute(QStringLiteral("insert into %1 (Schluessel, Wert) values (?, ?)").arg(kTable),
                     {QStringLiteral("Station"), m_id});
    }
    m_db.CommitTrans();
    rollback.dismiss();
}

std::optional<QString> BackupStation::value(const QString &key)
{
    jet::Recordset rs =
        m_db.OpenRecordset(QStringLiteral("select Wert from %1 where Schluessel = ?").arg(kTable), {key});
    if (rs.Eof())
        return std::nullopt;
    return rs.Fields(0).Value().toString();
}

QString BackupStation::placeOf(const QString &path)
{
    const QFileInfo folder(QDir::cleanPath(QDir(path).absolutePath()));
    const QString parent = QFileInfo(folder.absolutePath()).canonicalFilePath();
    return (parent.isEmpty() ? folder.absolutePath() : parent) + QLatin1Char('/') + folder.fileName();
}

std::optional<QString> BackupStation::recordIn(const fileid::FileId &folder, const QString &path)
{
    const QString place = placeOf(path);
    const std::optional<QString> at = value(pathFolderKey(place));
    const std::optional<fileid::FileId> there = at ? fileid::FileId::fromText(at->toLatin1()) : std::nullopt;
    std::optional<QString> name = value(folderKey(folder));
    // Kept under its present keys: nothing to bring up to date.
    m_keysCurrent = name && there && there->text() == folder.text();
    if (!name && fileid::identityTells(folder))
        name = value(deviceKey(folder)); // kept by an earlier version
    if (!name)
        name = value(pathKey(place));
    return name;
}

std::optional<fileid::FileId> BackupStation::folderAt(const QString &path)
{
    const std::optional<QString> at = value(pathFolderKey(placeOf(path)));
    return at ? fileid::FileId::fromText(at->toLatin1()) : std::nullopt;
}

std::optional<QString> BackupStation::folderNameAt(const QString &path)
{
    return value(pathNameKey(placeOf(path)));
}

bool BackupStation::recorded(const QString &path)
{
    return value(pathKey(placeOf(path))).has_value();
}

void BackupStation::rememberTried(const fileid::FileId &folder, const QString &path)
{
    const QString key = pathFolderKey(placeOf(path));
    const QString id = QString::fromLatin1(folder.text());
    if (value(key) == id)
        return;
    m_db.BeginTrans();
    auto rollback = qScopeGuard([this] { tryStep([this] { m_db.Rollback(); }); });
    put({{key, id}});
    m_db.CommitTrans();
    rollback.dismiss();
}

void BackupStation::put(const QList<std::pair<QString, QString>> &rows)
{
    for (const auto &[key, value] : rows) {
        m_db.Execute(QStringLiteral("delete from %1 where Schluessel = ?").arg(kTable), {key});
        m_db.Execute(QStringLiteral("insert into %1 (Schluessel, Wert) values (?, ?)").arg(kTable),
                     {key, value});
    }
}

void BackupStation::remember(const fileid::FileId &folder, const QString &path, const QString &recordName,
                             const QString &folderName, const std::optional<fileid::FileId> &before)
{
    m_db.BeginTrans();
    auto rollback = qScopeGuard([this] { tryStep([this] { m_db.Rollback(); }); });
    const QString place = placeOf(path);
    QList<std::pair<QString, QString>> rows{{folderKey(folder), recordName},
                                            {pathKey(place), recordName},
                                            {pathFolderKey(place), QString::fromLatin1(folder.text())}};
    if (!folderName.isEmpty())
        rows.append({pathNameKey(place), folderName});
    put(rows);
    // What an earlier version kept of the record's lines under the device's
    // key goes under the present one, where none is kept there yet.
    // So does what was kept under the identity the folder had when it was
    // last reached through another device.
    const QString key = linesKey(folder);
    QStringList olds{linesKeyOf(deviceKey(folder))};
    if (before)
        olds << linesKey(*before);
    for (const QString &old : std::as_const(olds))
        if (old != key)
            m_db.Execute(QStringLiteral("update %1 set Ordner = ? where Ordner = ? and not exists "
                                        "(select 1 from %1 where Ordner = ?)")
                             .arg(kLinesTable),
                         {key, old, key});
    m_db.CommitTrans();
    rollback.dismiss();
    m_keysCurrent = true;
}

} // namespace tvl

namespace tvl {

std::optional<BackupStation::Stand> BackupStation::stand(const fileid::FileId &folder)
{
    jet::Recordset rs = m_db.OpenRecordset(
        QStringLiteral("select Zeile from %1 where Ordner = ? and Schluessel = ?").arg(kLinesTable),
        {linesKey(folder), kStand});
    if (rs.Eof())
        return std::nullopt;
    const QStringList fields = rs.Fields(0).Value().toString().split(QLatin1Char(' '));
    bool generation = false;
    bool parts = false;
    Stand stand{fields.value(0).toULongLong(&generation), fields.value(1).toInt(&parts)};
    if (fields.size() != 2 || !generation || !parts || stand.parts < 0)
        return std::nullopt;
    return stand;
}

void BackupStation::keep(const fileid::FileId &folder, const Stand &stand,
                         const QList<std::pair<QString, QByteArray>> &lines)
{
    jet::WriteScope scope(*m_db.connection());
    const QString key = linesKey(folder);
    QList<std::pair<QString, QString>> rows;
    for (const auto &[name, line] : lines)
        rows.append({name, QString::fromUtf8(line)});
    rows.append({kStand, QStringLiteral("%1 %2").arg(stand.generation).arg(stand.parts)});
    // A few rows to a statement: a batch's lines in a few statements, each
    // row in place of the one of its key.
    constexpr qsizetype kRows = 100;
    for (qsizetype at = 0; at < rows.size(); at += kRows) {
        const qsizetype count = std::min(kRows, rows.size() - at);
        QStringList marks;
        marks.fill(QStringLiteral("(?, ?, ?)"), count);
        QVariantList values;
        for (qsizetype i = at; i < at + count; ++i)
            values << key << rows[i].first << rows[i].second;
        m_db.Execute(QStringLiteral("insert or replace into %1 (Ordner, Schluessel, Zeile) values %2")
                         .arg(kLinesTable, marks.join(QStringLiteral(", "))),
                     values);
    }
    scope.commit();
}

QList<QByteArray> BackupStation::lines(const fileid::FileId &folder)
{
    QList<QByteArray> lines;
    jet::Recordset rs = m_db.OpenRecordset(
        QStringLiteral("select Zeile from %1 where Ordner = ? and Schluessel <> ?").arg(kLinesTable),
        {linesKey(folder), kStand});
    for (; !rs.Eof(); rs.MoveNext())
        lines << rs.Fields(0).Value().toString().toUtf8();
    return lines;
}

StationRunLock::StationRunLock(const QString &databasePath)
{
    const QFileInfo database(databasePath);
    const QString folder = QFileInfo(database.absolutePath()).canonicalFilePath();
    const QString path = (folder.isEmpty() ? database.absolutePath() : folder) + QLatin1Char('/') +
                         database.fileName() + QStringLiteral(".Rollwarden.lock");
    // Read access is enough for the lock: another user's run can take it too.
    switch (m_lock.lock(path, shell::OutsideLock::Mode::Exclusive, 0, false, true)) {
    case shell::OutsideLock::Result::Locked:
        break;
    case shell::OutsideLock::Result::Held:
        m_busy = true;
        m_error = QStringLiteral("Eine andere Sicherung dieser Station läuft gerade (%1).").arg(path);
        break;
    case shell::OutsideLock::Result::Failed:
        m_error = m_lock.failure();
        break;
    }
}

} // namespace tvl
