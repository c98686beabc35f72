#include "playlistbackup/BackupStation.h"

#include "foundation/StepGuard.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/TableDef.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QScopeGuard>

namespace tvl {

namespace {

const QString kTable = QStringLiteral("RollwardenStation");

QString folderKey(const shell::FileId &folder)
{
    return QStringLiteral("Ordner %1 %2 %3").arg(folder.device).arg(folder.inode).arg(folder.mark);
}

// A path of any length as a key of fixed length.
QString pathKey(const QString &path)
{
    return QStringLiteral("Pfad ") +
           QString::fromLatin1(
               QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
}

} // namespace

BackupStation::BackupStation(jet::Database &db) : m_db(db)
{
    // A table like the station's own, so every tool that walks the
    // station's tables reads it as it reads theirs.
    if (m_db.connection()->objectKind(kTable).isEmpty()) {
        try {
            m_db.CreateTableDef(jet::TableDef{
                kTable,
                0,
                {jet::textField(QStringLiteral("Schluessel"), 64),
                 jet::textField(QStringLiteral("Wert"), 255)},
                {jet::IndexDef{QStringLiteral("PrimaryKey"), {QStringLiteral("Schluessel")}, true, true}}});
        } catch (const std::exception &) {
            // Made by another run meanwhile.
            if (m_db.connection()->objectKind(kTable).isEmpty())
                throw;
        }
    }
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

std::optional<QString> BackupStation::recordIn(const shell::FileId &folder, const QString &path)
{
    if (std::optional<QString> name = value(folderKey(folder)))
        return name;
    return value(pathKey(path));
}

void BackupStation::remember(const shell::FileId &folder, const QString &path, const QString &recordName)
{
    m_db.BeginTrans();
    auto rollback = qScopeGuard([this] { tryStep([this] { m_db.Rollback(); }); });
    for (const QString &key : {folderKey(folder), pathKey(path)}) {
        m_db.Execute(QStringLiteral("delete from %1 where Schluessel = ?").arg(kTable), {key});
        m_db.Execute(QStringLiteral("insert into %1 (Schluessel, Wert) values (?, ?)").arg(kTable),
                     {key, recordName});
    }
    m_db.CommitTrans();
    rollback.dismiss();
}

} // namespace tvl
