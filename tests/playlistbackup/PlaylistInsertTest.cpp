// Adding staged M3U entries to a playlist: positions, count, backup flag,
// the undo snapshot switched by Undo.conf, and one transaction per call.
#include "playlistbackup/PlaylistInsert.h"
#include "foundation/Mod_API.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "playlistbackup/TvlM3U.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace tvl;
using tvl::test::FixtureDb;

namespace {

// Fixture for one test case: a fresh database with one playlist in group "G", its existing
// entries, rows staged in TEMP_PLImportM3U and, optionally, an Undo.conf in the data folder; the
// helpers read back entry order, pl_name columns and undo snapshot counts.
struct Playlists {
    FixtureDb db;
    int nid = 0;

    // A playlist of `existing` entries (SID 1..n, FIDs "old1".."oldn") and
    // `staged` staged rows ("new1".."newn").
    Playlists(int existing, int staged, const QByteArray &undoConf = {})
    {
        // Any Undo.conf left by an earlier case is removed first. A default (null) QByteArray
        // writes no file, while "" writes an empty one, as the "empty file" case needs.
        QFile::remove(GetDataPath() + QStringLiteral("/Undo.conf"));
        if (!undoConf.isNull()) {
            QFile f(GetDataPath() + QStringLiteral("/Undo.conf"));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(undoConf);
        }
        nid = db.addPlaylist(QStringLiteral("Liste"), db.addGroup(QStringLiteral("G")));
        for (int i = 1; i <= existing; ++i)
            db.addEntry(nid, QStringLiteral("old%1").arg(i), {{"SID", i}});
        // The staged values (Volume 100*i, FrameStop 700, MixIn "in") are the ones checked against
        // pl_all after an Append.
        for (int i = 1; i <= staged; ++i)
            db.insert(QStringLiteral("TEMP_PLImportM3U"), {{"FID", QStringLiteral("new%1").arg(i)},
                                                           {"SID", i},
                                                           {"Volume", 100 * i},
                                                           {"FrameStop", 700},
                                                           {"MixIn", "in"},
                                                           {"PNID", 0}});
        // Staged state of the flags, so a refresh shows.
        jet::Database conn = db.open();
        // anzahl starts at `existing` and sicherung at false, so a count of existing+staged and a
        // true flag afterwards can only come from the call under test.
        conn.Execute(QStringLiteral("update pl_name set sicherung=false, anzahl=? where nid=?"),
                     {existing, nid});
    }
    // Undo.conf lives in the shared data folder, so it is removed again to keep later tests from
    // seeing it.
    ~Playlists() { QFile::remove(GetDataPath() + QStringLiteral("/Undo.conf")); }

    // Each TvlM3U is pointed at the fixture database through DbName.
    std::unique_ptr<TvlM3U> m3u()
    {
        auto m = std::make_unique<TvlM3U>(GetDataPath());
        m->DbName = db.path();
        return m;
    }
    // "FID@SID" in playlist order.
    QStringList order()
    {
        QStringList out;
        jet::Database conn = db.open();
        jet::Recordset rs = conn.OpenRecordset(
            QStringLiteral("select FID, SID from pl_all where pnid=? order by SID"), {nid});
        while (!rs.Eof()) {
            out << rs.Fields(QStringLiteral("FID")).AsText() + QLatin1Char('@') +
                       rs.Fields(QStringLiteral("SID")).AsText();
            rs.MoveNext();
        }
        return out;
    }
    QVariant playlist(const char *column)
    {
        jet::Database conn = db.open();
        return conn.OpenRecordset(QStringLiteral("select * from pl_name where nid=?"), {nid})
            .Fields(QLatin1String(column))
            .Value();
    }
    // One "UndoPos=count" string per snapshot, e.g. "Appen.Data.From.M3U=3" for three saved rows
    // under that position.
    QStringList snapshots()
    {
        QStringList out;
        jet::Database conn = db.open();
        jet::Recordset rs = conn.OpenRecordset(QStringLiteral(
            "select UndoPos, count(*) as n from temp_pl_undo group by UndoPos order by UndoPos"));
        while (!rs.Eof()) {
            out << rs.Fields(QStringLiteral("UndoPos")).AsText() + QLatin1Char('=') +
                       rs.Fields(QStringLiteral("n")).AsText();
            rs.MoveNext();
        }
        return out;
    }
};

} // namespace

TEST(PlaylistInsert, AppendAndInsertPositions)
{
    struct Case {
        const char *name;
        int existing, staged;
        int insertAt; // 0: Append
        QStringList order;
    };
    // Expected SIDs are listed as the code numbers them, e.g. "insert at 3" leaves SID 3 unused
    // and moves old3..old5 to 6..8; "insert nothing" lists its entries out of SID order.
    const QList<Case> cases{
        {"append after 5",
         5,
         3,
         0,
         {"old1@1", "old2@2", "old3@3", "old4@4", "old5@5", "new1@6", "new2@7", "new3@8"}},
        {"append to an empty playlist", 0, 2, 0, {"new1@2", "new2@3"}},
        {"insert at 3", 5, 2, 3, {"old1@1", "old2@2", "new1@4", "new2@5", "old3@6", "old4@7", "old5@8"}},
        {"insert beyond the end", 2, 1, 9, {"old1@1", "old2@2", "new1@10"}},
        {"insert nothing", 3, 0, 2, {"old1@1", "old3@4", "old2@3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Playlists p(c.existing, c.staged);
        auto m3u = p.m3u();
        m3u->lAktion = 2;
        // One second earlier, so an UpdateTime stored in whole seconds still compares as not
        // before the call.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        if (c.insertAt)
            m3u->Insert(c.insertAt, p.nid);
        else
            m3u->Append(p.nid);
        QStringList expected = c.order;
        // order() returns rows by SID, so the expected list is sorted by the number after '@'; the
        // compare is numeric so "new1@10" sorts after "old2@2".
        std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
            return a.section(QLatin1Char('@'), 1).toInt() < b.section(QLatin1Char('@'), 1).toInt();
        });
        EXPECT_EQ(p.order(), expected);
        EXPECT_EQ(p.playlist("anzahl").toInt(), c.existing + c.staged);
        EXPECT_TRUE(p.playlist("sicherung").toBool());
        EXPECT_GE(p.playlist("UpdateTime").toDateTime(), before);
        EXPECT_EQ(m3u->ErrorCount, 0);
        EXPECT_TRUE(p.snapshots().isEmpty()); // no Undo.conf: nothing recorded
    }
    // The staged values travel with the entry; Aktion is the caller's.
    Playlists p(0, 1);
    auto m3u = p.m3u();
    m3u->lAktion = 2;
    m3u->Append(p.nid);
    jet::Database conn = p.db.open();
    jet::Recordset rs = conn.OpenRecordset(QStringLiteral("select * from pl_all where pnid=?"), {p.nid});
    EXPECT_EQ(rs.Fields(QStringLiteral("Volume")).AsLong(), 100);
    EXPECT_EQ(rs.Fields(QStringLiteral("FrameStop")).AsLong(), 700);
    EXPECT_EQ(rs.Fields(QStringLiteral("MixIn")).AsText(), QStringLiteral("in"));
    EXPECT_EQ(rs.Fields(QStringLiteral("Aktion")).AsLong(), 2);
    // A playlist number of -1 is refused without a word.
    m3u->Append(-1);
    m3u->Insert(1, -1);
    EXPECT_EQ(m3u->ErrorCount, 0);
}

TEST(PlaylistInsert, UndoConfSwitchesTheSnapshotPerAction)
{
    struct Case {
        const char *name;
        QByteArray conf;
        QStringList snapshots; // after Append, then Insert
    };
    // The first case shows the switch ignores letter case and surrounding blanks and CR/LF, while
    // UndoPos keeps its own spelling. In "both", Append saves the 3 existing entries and Insert
    // then saves 5 (3 plus the 2 appended). A line without ".an" switches nothing.
    const QList<Case> cases{
        {"append only, capitals and blanks", "  APPEN.DATA.FROM.M3U.AN  \r\n", {"Appen.Data.From.M3U=3"}},
        {"both",
         "Appen.Data.From.M3U.an\nInsert.Data.From.M3U.an\n",
         {"Appen.Data.From.M3U=3", "Insert.Data.From.M3U=5"}},
        {"no .an", "Insert.Data.From.M3U\n", {}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Playlists p(3, 2, c.conf);
        auto m3u = p.m3u();
        m3u->Append(p.nid);
        m3u->Insert(1, p.nid);
        EXPECT_EQ(p.snapshots(), c.snapshots);
    }
}

TEST(PlaylistInsert, AFailureInTheMiddleLeavesThePlaylistAsItWas)
{
    // Both snapshots are switched on, so an empty temp_pl_undo afterwards shows the snapshot was
    // undone along with the entries.
    Playlists p(4, 3, "Insert.Data.From.M3U.an\nAppen.Data.From.M3U.an\n");
    const QStringList before = p.order();
    auto m3u = p.m3u();
    QSignalSpy errors(m3u.get(), &TvlM3U::VBError);
    // The hook throws a disk-full jet::Error at row 1, so each call fails partway through its
    // rows; the expectations below show nothing of it remains.
    PlaylistInsert::setRowFault([](int row) {
        if (row == 1)
            throw jet::Error(jet::errDiskFull, QStringLiteral("Datenträger voll"));
    });
    m3u->Insert(2, p.nid);
    m3u->Append(p.nid);
    // The hook is static, so it is cleared before any later call or test.
    PlaylistInsert::setRowFault({});

    EXPECT_EQ(p.order(), before);
    EXPECT_EQ(p.playlist("anzahl").toInt(), 4);
    EXPECT_FALSE(p.playlist("sicherung").toBool());
    EXPECT_TRUE(p.snapshots().isEmpty());
    // One VBError per failed call: argument 0 is the error number and argument 2 names the method.
    ASSERT_EQ(errors.count(), 2);
    EXPECT_EQ(errors[0][0].toInt(), int(jet::errDiskFull));
    EXPECT_EQ(errors[0][2].toString(), QStringLiteral("TvlM3U.Insert"));
    EXPECT_EQ(errors[1][2].toString(), QStringLiteral("TvlM3U.Append"));
    EXPECT_EQ(m3u->ErrorCount, 2);

    // Without the fault the same call goes through.
    m3u->Insert(2, p.nid);
    EXPECT_EQ(p.order().size(), 7);
    EXPECT_EQ(p.snapshots(), QStringList{QStringLiteral("Insert.Data.From.M3U=4")});
}
