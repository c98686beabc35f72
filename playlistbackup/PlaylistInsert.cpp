/*
 * Copies the rows staged in TEMP_PLImportM3U into a playlist's rows in pl_all, appended after its
 * last entry or inserted at a position. Each change runs inside one database transaction that is
 * rolled back on any exception. An undo snapshot is taken first when Undo.conf lists the action's
 * key. Afterwards the playlist's count, update time and sicherung are set. A std::exception from
 * inside is handed to the M3U object's reportFailure with the operation's name rather than thrown
 * on.
 */
#include "playlistbackup/PlaylistInsert.h"

#include "platform/jet/Database.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Strings.h"
#include "playlistbackup/M3UReader.h"
#include "playlistbackup/TvlM3U.h"

#include <QFile>

#include <chrono>

namespace tvl {

namespace {

std::function<void(int)> &rowFault()
{
    // One hook for the whole process, shared by every instance; while it is empty, nothing is
    // called per row.
    static std::function<void(int)> fault;
    return fault;
}

// Milliseconds since the system started, as a signed 32-bit number.
qint32 tickCount()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps only the low 32 bits and reads them as signed, so from 2^31 ms on the value turns
    // negative.
    return qint32(quint32(quint64(ms.count())));
}

} // namespace

void PlaylistInsert::setRowFault(std::function<void(int row)> fault)
{
    rowFault() = std::move(fault);
}

void PlaylistInsert::inOneTransaction(const QString &operation,
                                      const std::function<void(jet::Database &)> &work)
{
    try {
        jet::Database db(m_m3u.DbName);
        db.BeginTrans();
        try {
            work(db);
            db.CommitTrans();
        } catch (...) {
            // A failing rollback is swallowed so that the original exception is the one rethrown.
            try {
                db.Rollback();
            } catch (const std::exception &) {
            }
            throw;
        }
    } catch (const std::exception &e) {
        // Only std::exception is reported here; anything else leaves after the rollback.
        m_m3u.reportFailure(e, operation);
    }
}

void PlaylistInsert::LoadUndoConf()
{
    UndoConfKeys.clear();
    // Opened as every file from outside: never waiting on a pipe, within a
    // bound (a list of switches).
    shell::OutsideRules rules;
    // 1 MiB cap.
    rules.maxBytes = qint64(1) << 20;
    const shell::OutsideContent file =
        shell::readOutsideFile(m_m3u.m_dataPath + QStringLiteral("/Undo.conf"), rules);
    if (!file.ok())
        return;
    for (const QString &line : M3UReader::lines(file.bytes)) {
        // Keys are joined with no separator; the surrounding % marks keep them apart, e.g.
        // "Insert.Data.From.M3U.an" becomes "%Insert.Data.From.M3U.an%".
        if (line.toLower().contains(QLatin1String(".an")))
            UndoConfKeys += QLatin1Char('%') + vbrt::Trim(line) + QLatin1Char('%');
    }
}

void PlaylistInsert::RecordPlaylistUndo(qint32 pnid, jet::Database &db, const QString &actionKey)
{
    if (UndoConfKeys.isEmpty()) {
        LoadUndoConf();
        // With no usable Undo.conf, only the key "Undo.an" is listed, so the keys are never empty
        // afterwards and the file is read once.
        if (UndoConfKeys.isEmpty())
            UndoConfKeys = QStringLiteral("%Undo.an%");
        UndoConfKeys = UndoConfKeys.toLower();
    }
    // For "Appen.Data.From.M3U" this gives "%appen.data.from.m3u.an%", found by a plain substring
    // test.
    const QString wanted = QLatin1Char('%') + vbrt::Trim(actionKey).toLower() + QStringLiteral(".an%");
    if (!UndoConfKeys.contains(wanted))
        return;
    // A snapshot that cannot be taken does not stop the change.
    try {
        jet::QueryDef query = db.QueryDefs(QStringLiteral("insert_temp_pl_undo"));
        query.Parameters(QStringLiteral("param_UndoID")) = tickCount();
        query.Parameters(QStringLiteral("param_PNID")) = pnid;
        query.Parameters(QStringLiteral("param_UndoPos")) = actionKey;
        query.Execute();
    } catch (const std::exception &) {
    }
}

void PlaylistInsert::addStagedRows(jet::Database &db, qint32 pnid, qint32 firstSid)
{
    jet::Recordset staged = db.OpenRecordset(QStringLiteral("select * from TEMP_PLImportM3U order by SID"));
    qint32 sid = firstSid;
    int row = 0;
    // Staged SIDs only set the order; new SIDs run on from firstSid, one per row.
    while (!staged.Eof()) {
        // Called with the zero-based row index before each row is inserted; a throw here rolls
        // back the whole change.
        if (rowFault())
            rowFault()(row);
        auto v = [&](const char *column) { return staged.Fields(QLatin1String(column)).Value(); };
        db.Execute(
            QStringLiteral("insert into pl_all (FID, SID, PNID, MixTime, FrameStart, FrameStop, Pitch, "
                           "Volume, MixIn, MixOut, eq, Aktion) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {v("FID"), sid, pnid, v("MixTime"), v("FrameStart"), v("FrameStop"), v("Pitch"), v("Volume"),
             v("MixIn"), v("MixOut"), v("eq"), m_m3u.lAktion});
        ++sid;
        ++row;
        staged.MoveNext();
    }
}

void PlaylistInsert::UpdateAnzahl(jet::Database &db, qint32 nid)
{
    jet::Recordset rs =
        db.OpenRecordset(QStringLiteral("select count(*) as anz from pl_all where pnid=?"), {nid});
    const qint64 count = rs.Fields(QStringLiteral("anz")).AsLong();
    rs.Close();
    // Runs in the same transaction as the row changes, so the count matches the rows committed.
    db.Execute(QStringLiteral("update pl_name set anzahl=?, UpdateTime=now, sicherung=true where nid=?"),
               {count, nid});
}

void PlaylistInsert::Append(qint32 lPNID)
{
    // -1 stands for no playlist; nothing happens and nothing is reported.
    if (lPNID == -1)
        return;
    inOneTransaction(QStringLiteral("Append"), [&](jet::Database &db) {
        RecordPlaylistUndo(lPNID, db, QStringLiteral("Appen.Data.From.M3U"));
        jet::Recordset last =
            db.OpenRecordset(QStringLiteral("select max(sid) as anz from pl_all where pnid=?"), {lPNID});
        const jet::Field max = last.Fields(QStringLiteral("anz"));
        // An empty playlist gives n = 1, so its first appended row gets SID 2; with max SID 5,
        // rows start at 6.
        const qint32 n = max.IsNull() ? 1 : qint32(max.AsLong());
        last.Close();
        addStagedRows(db, lPNID, n + 1);
        UpdateAnzahl(db, lPNID);
    });
}

void PlaylistInsert::Insert(qint32 lSID, qint32 lPNID)
{
    if (lPNID == -1)
        return;
    inOneTransaction(QStringLiteral("Insert"), [&](jet::Database &db) {
        RecordPlaylistUndo(lPNID, db, QStringLiteral("Insert.Data.From.M3U"));
        jet::Recordset counted =
            db.OpenRecordset(QStringLiteral("select count(*) as anz from TEMP_PLImportM3U"));
        const qint32 c = qint32(counted.Fields(QStringLiteral("anz")).AsLong());
        counted.Close();
        QList<qint64> moved;
        {
            jet::Recordset rs = db.OpenRecordset(
                QStringLiteral("select PLID from pl_all where PNID=? and SID>=? order by sid"),
                {lPNID, lSID});
            while (!rs.Eof()) {
                moved << rs.Fields(QStringLiteral("PLID")).AsLong();
                rs.MoveNext();
            }
        }
        // With lSID 3 and two staged rows, staged rows get SIDs 4 and 5 and the row that had SID 3
        // moves to 6, the next to 7.
        qint32 sid = lSID + c;
        for (const qint64 plid : moved)
            db.Execute(QStringLiteral("update pl_all set SID=? where PLID=?"), {++sid, plid});
        addStagedRows(db, lPNID, lSID + 1);
        UpdateAnzahl(db, lPNID);
    });
}

} // namespace tvl
