// Recordsets: moving, fields, Null, editing through the row's key, adding
// with LastModified, long binary values in pieces; stored queries.
#include "JetTestDb.h"
#include "tests/support/ErrorNumber.h"

#include <gtest/gtest.h>

using tvl::test::errorNumberOf;

using namespace tvl::jet;

namespace {

} // namespace

TEST(Recordset, MovingAndFields)
{
    // Each test builds its own database with makeLayerDb, and the tracks table starts empty, as
    // the counts of 0 on the empty recordset show.
    Database db(tvl::test::makeLayerDb());
    Recordset empty = db.OpenRecordset("tracks");
    // On an empty result, Eof and Bof are both true at once.
    EXPECT_TRUE(empty.Eof());
    EXPECT_TRUE(empty.Bof());
    EXPECT_EQ(empty.RecordCount(), 0);
    // Every move and every field read on an empty result fails with 3021. The same number comes
    // back later for a move past Eof.
    EXPECT_EQ(errorNumberOf<Error>([&] { empty.MoveNext(); }), 3021);
    EXPECT_EQ(errorNumberOf<Error>([&] { empty.MoveFirst(); }), 3021);
    EXPECT_EQ(errorNumberOf<Error>([&] { empty.Fields("FID").Value(); }), 3021);

    // Three rows, FID '1' to '3' as text, Interpret 'a1' to 'a3', and Len 10, 20 and 30. The
    // list's values bind to the ? marks in order.
    for (int i = 1; i <= 3; ++i)
        db.Execute("insert into tracks (FID, Interpret, Len) values (?, ?, ?)",
                   {QString::number(i), "a" + QString::number(i), i * 10});
    // Row 2's Interpret becomes Null, so the second row can show IsNull next to a Len that is not
    // Null.
    db.Execute("update tracks set Interpret = null where FID = '2'");
    Recordset rs = db.OpenRecordset("select FID, Interpret, Len from tracks order by FID");
    // RecordCount is the whole result, 3, right after opening, not just the rows visited so far.
    EXPECT_EQ(rs.RecordCount(), 3);
    EXPECT_EQ(rs.FieldNames(), QStringList({"FID", "Interpret", "Len"}));
    // Field names match regardless of case ("fid" finds FID). Numeric indexes count from 0, so 2
    // is Len, which is 10 on the first row.
    EXPECT_EQ(rs.Fields("fid").AsText(), "1");
    EXPECT_EQ(rs.Fields(2).Value().toInt(), 10);
    // An unknown field name fails with 3265 on lookup alone, before any read.
    EXPECT_EQ(errorNumberOf<Error>([&] { rs.Fields("nope"); }), 3265);
    rs.MoveNext();
    EXPECT_TRUE(rs.Fields("Interpret").IsNull());
    // AsText turns Null into an empty text; only IsNull tells it apart from a stored empty text.
    EXPECT_EQ(rs.Fields("Interpret").AsText(), "");
    EXPECT_FALSE(rs.Fields("Len").IsNull());
    rs.MoveLast();
    EXPECT_EQ(rs.Fields("FID").AsText(), "3");
    // MoveNext from the last row reaches Eof. A further MoveNext fails with 3021 rather than
    // staying put.
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(errorNumberOf<Error>([&] { rs.MoveNext(); }), 3021);
    rs.MoveFirst();
    // MovePrevious from the first row leaves the recordset at Bof.
    rs.MovePrevious();
    EXPECT_TRUE(rs.Bof());
}

TEST(Recordset, EditAddDeleteThroughTheKey)
{
    Database db(tvl::test::makeLayerDb());
    // Two rows with SID 1 and 2. The recordset's ? gets 1, so both are in it, 'a' before 'b'.
    db.Execute("insert into entries (FID, SID) values ('a', 1)");
    db.Execute("insert into entries (FID, SID) values ('b', 2)");

    Recordset rs = db.OpenRecordset("select * from entries where SID >= ? order by SID", {1});
    // Assigning a field without Edit or AddNew first is refused with 3020.
    EXPECT_EQ(errorNumberOf<Error>([&] { rs.Fields("SID") = 5; }), 3020);
    rs.MoveNext();
    // Edit, assign, then Update writes Note through the row's key. The current row reads back the
    // new value at once, apostrophe included.
    rs.Edit();
    rs.Fields("Note") = QStringLiteral("it's b");
    rs.Update();
    EXPECT_EQ(rs.Fields("Note").AsText(), "it's b");

    // Update after AddNew does not move to the new row. The current row stays 'b' (checked below),
    // and the bookmark from LastModified is the way to reach the new row.
    rs.AddNew();
    rs.Fields("FID") = QStringLiteral("c");
    rs.Fields("SID") = 3;
    rs.Update();
    EXPECT_EQ(rs.Fields("FID").AsText(), "b"); // the current row stays
    rs.setBookmark(rs.LastModified());
    // newId is kept to find the added row again by ID in a separate recordset.
    const qint64 newId = rs.Fields("ID").AsLong();
    EXPECT_EQ(rs.Fields("FID").AsText(), "c");
    EXPECT_EQ(rs.RecordCount(), 3);

    rs.MoveFirst();
    // After Delete, the current row has no values: reading it fails with 3167 until a move.
    // MoveNext then goes on to 'b', and the count drops to 2.
    rs.Delete();
    EXPECT_EQ(errorNumberOf<Error>([&] { rs.Fields("FID").Value(); }), 3167);
    rs.MoveNext();
    EXPECT_EQ(rs.Fields("FID").AsText(), "b");
    EXPECT_EQ(rs.RecordCount(), 2);

    // A second recordset confirms that the rows were written: 'b' keeps the Note from Edit, and
    // the added row, found under newId, has Note Null because AddNew never set it.
    Recordset check = db.OpenRecordset("select ID, FID, Note from entries order by ID");
    EXPECT_EQ(check.RecordCount(), 2);
    EXPECT_EQ(check.Fields("Note").AsText(), "it's b");
    check.MoveNext();
    EXPECT_EQ(check.Fields("ID").AsLong(), newId);
    EXPECT_TRUE(check.Fields("Note").IsNull());

    // A row another writer removed since it was read is reported, never
    // taken as changed or deleted.
    Recordset stale = db.OpenRecordset("select * from entries order by ID");
    // This delete comes after stale was opened. Ordered by ID, stale's current row is 'b', now
    // gone from the table. Both Update and Delete fail with 3167, and the count of 1 ('c' alone)
    // shows neither wrote anything.
    db.Execute("delete from entries where FID = ?", {"b"});
    stale.Edit();
    stale.Fields("Note") = QStringLiteral("lost");
    EXPECT_EQ(errorNumberOf<Error>([&] { stale.Update(); }), 3167);
    EXPECT_EQ(errorNumberOf<Error>([&] { stale.Delete(); }), 3167);
    EXPECT_EQ(db.OpenRecordset("select count(*) from entries").Fields(0).AsLong(), 1);

    // Rows of a join or an aggregate cannot be changed.
    Recordset agg = db.OpenRecordset("select count(*) as n from entries");
    // An aggregate's recordset reports Updatable as false, and Edit on it fails with 3027.
    EXPECT_FALSE(agg.Updatable());
    EXPECT_EQ(errorNumberOf<Error>([&] { agg.Edit(); }), 3027);
}

TEST(Recordset, AddNewRefusesDuplicateKeyAndDatesRoundTrip)
{
    Database db(tvl::test::makeLayerDb());
    Recordset rs = db.OpenRecordset("tracks");
    // A date with seconds, to see it stored and read back unchanged.
    const QDateTime when(QDate(2025, 12, 24), QTime(18, 30, 5));
    rs.AddNew();
    rs.Fields("FID") = QStringLiteral("x");
    rs.Fields("Play") = when;
    rs.Update();
    rs.setBookmark(rs.LastModified());
    EXPECT_EQ(rs.Fields("Play").AsDateTime(), when);
    EXPECT_EQ(rs.Fields("Len").AsLong(), 0); // the field's default
    // DEL, like Len, is never assigned and reads back as 0.
    EXPECT_EQ(rs.Fields("DEL").AsLong(), 0);
    rs.AddNew();
    // "X" differs from the stored "x" only in case. Update still refuses it with 3022, so the key
    // compares regardless of case.
    rs.Fields("FID") = QStringLiteral("X");
    EXPECT_EQ(errorNumberOf<Error>([&] { rs.Update(); }), 3022);
    // A like pattern in the 'YYYY-MM-DD HH:MM:SS' form finds exactly the one row, so Play compares
    // in that written form.
    Recordset raw = db.OpenRecordset("select Play from tracks where Play like '2025-12-24 18:30:05'");
    EXPECT_EQ(raw.RecordCount(), 1);
    // A date without a moment is stored as Null.
    db.Execute("update tracks set Play = ? where FID = ?", {QDateTime(), "x"});
    // Binding an invalid QDateTime leaves Play Null, as the update above states.
    EXPECT_TRUE(db.OpenRecordset("select Play from tracks where FID = ?", {"x"}).Fields(0).IsNull());
}

TEST(Recordset, TableOpenedByNameAddsWithoutReadingAndThenShowsEveryRow)
{
    Database db(tvl::test::makeLayerDb());
    db.Execute("insert into entries (FID, SID) values ('old', 1)");
    // Opened by bare table name, the recordset lists all four columns in the table's order.
    Recordset rs = db.OpenRecordset("entries");
    EXPECT_EQ(rs.FieldNames(), QStringList({"ID", "FID", "SID", "Note"}));
    rs.AddNew();
    rs.Fields("FID") = QStringLiteral("new");
    rs.Update();
    // This insert bypasses the recordset and comes after the add. RecordCount of 3 below shows
    // that the recordset then shows the table's current rows.
    db.Execute("insert into entries (FID, SID) values ('other', 3)");
    rs.setBookmark(rs.LastModified());
    EXPECT_EQ(rs.Fields("FID").AsText(), "new");
    // The added row got ID 2, the one after 'old', because 'other' was inserted only afterwards.
    EXPECT_EQ(rs.Fields("ID").AsLong(), 2);
    EXPECT_EQ(rs.RecordCount(), 3);
    rs.MoveFirst();
    EXPECT_EQ(rs.Fields("FID").AsText(), "old");
}

TEST(Recordset, LongBinaryInPieces)
{
    Database db(tvl::test::makeLayerDb());
    // The value is 200000 bytes cycling through 0 to 255. Pieces of 32768 give six full ones
    // (196608 bytes) and a short last one of 3392.
    QByteArray image;
    for (int i = 0; i < 200000; ++i)
        image.append(char(i % 256));
    {
        // The inner block lets this recordset go before the row is read back through a new one.
        Recordset rs = db.OpenRecordset("select * from tracks");
        rs.AddNew();
        rs.Fields("FID") = QStringLiteral("img");
        for (qsizetype off = 0; off < image.size(); off += 32768)
            rs.Fields("Picture").AppendChunk(image.mid(off, 32768));
        rs.Update();
    }
    Recordset rs = db.OpenRecordset("select * from tracks where FID = ?", {"img"});
    // FieldSize gives the byte length. ASSERT stops the test here because the read loop below runs
    // on that length.
    ASSERT_EQ(rs.Fields("Picture").FieldSize(), image.size());
    QByteArray back;
    // The last GetChunk asks for 32768 bytes at 196608 and gets the remaining 3392; otherwise back
    // could not equal image.
    for (qint64 off = 0; off < rs.Fields("Picture").FieldSize(); off += 32768)
        back += rs.Fields("Picture").GetChunk(off, 32768);
    EXPECT_EQ(back, image);
    // Value gives the whole long value in a single QByteArray as well.
    EXPECT_EQ(rs.Fields("Picture").Value().toByteArray(), image);

    // Edit replaces the value with the new pieces.
    rs.Edit();
    // The first AppendChunk after Edit starts a new value rather than adding to the 200000 bytes.
    // The result is exactly "abcd".
    rs.Fields("Picture").AppendChunk("ab");
    rs.Fields("Picture").AppendChunk("cd");
    rs.Update();
    // tracks holds only the "img" row here, so this plain select reads that row.
    EXPECT_EQ(db.OpenRecordset("select Picture from tracks").Fields(0).Value().toByteArray(),
              QByteArray("abcd"));
}

TEST(QueryDefs, NamedParametersSelectAndAction)
{
    Database db(tvl::test::makeLayerDb());
    // The two Interpret values differ only in case; both must match 'ABBA' below.
    db.Execute("insert into tracks (FID, Interpret, Len) values ('1', 'Abba', 5)");
    db.Execute("insert into tracks (FID, Interpret, Len) values ('2', 'abba', 7)");
    // Parameters in stored SQL are named with a colon prefix. Values are set per QueryDef before
    // it opens or executes.
    db.CreateQueryDef("QU_ByArtist",
                      "select FID from tracks where Interpret = :sArtist and Len > :lMin order by FID");
    db.CreateQueryDef("QU_SetLen", "update tracks set Len = :lLen where Interpret = :sArtist");
    db.CreateQueryDef("V_Long", "select FID, Interpret from tracks where Len > 6");

    // Query definitions and parameters are both found regardless of case: "qu_byartist" and
    // "SARTIST".
    QueryDef q = db.QueryDefs("qu_byartist");
    EXPECT_EQ(q.Type(), dbQSelect);
    q.Parameters("SARTIST") = QStringLiteral("ABBA");
    EXPECT_EQ(errorNumberOf<Error>([&] { q.OpenRecordset(); }), 3061); // lMin not set
    q.Parameters("lMin") = 0;
    // Both rows come back: Interpret compares regardless of case, and Len 5 and 7 both exceed 0.
    EXPECT_EQ(q.OpenRecordset().RecordCount(), 2);
    EXPECT_EQ(errorNumberOf<Error>([&] { q.Parameters("nope"); }), 3265);

    QueryDef a = db.QueryDefs("QU_SetLen");
    // Type follows the stored SQL: an update statement gives dbQUpdate.
    EXPECT_EQ(a.Type(), dbQUpdate);
    a.Parameters("lLen") = 1;
    a.Parameters("sArtist") = QStringLiteral("abba");
    a.Execute();
    // The QueryDef's own RecordsAffected counts both rows, which now have Len 1.
    EXPECT_EQ(a.RecordsAffected(), 2);

    // The QU_SetLen run set both Lens to 1. Only '2' becomes 9, so it alone passes V_Long's Len >
    // 6.
    db.Execute("update tracks set Len = 9 where FID = '2'");
    Recordset v = db.OpenRecordset("V_Long");
    ASSERT_EQ(v.RecordCount(), 1);
    EXPECT_EQ(v.Fields("FID").AsText(), "2");
    // A stored select works as a source in other SQL, its name matched regardless of case
    // (v_long).
    EXPECT_EQ(db.OpenRecordset("select * from v_long where FID = ?", {"2"}).RecordCount(), 1);
    // Execute refuses a select with 3065, whether given by query name or as SQL.
    EXPECT_EQ(errorNumberOf<Error>([&] { db.Execute("V_Long"); }), 3065);
    EXPECT_EQ(errorNumberOf<Error>([&] { db.Execute("select * from tracks"); }), 3065);
    // A missing name gives 3265 from QueryDefs but 3078 from OpenRecordset.
    EXPECT_EQ(errorNumberOf<Error>([&] { db.QueryDefs("missing"); }), 3265);
    EXPECT_EQ(errorNumberOf<Error>([&] { db.OpenRecordset("missing"); }), 3078);
    EXPECT_TRUE(db.QueryDefNames().contains("V_Long"));
    EXPECT_TRUE(db.QueryDefNames().contains("QU_SetLen"));

    // Execute by query name takes a QVariantMap for the parameters, its keys matched to the :names
    // regardless of case. The Database's RecordsAffected then reports 2.
    db.Execute("QU_SetLen", QVariantMap{{"lLen", 4}, {"sArtist", "ABBA"}});
    EXPECT_EQ(db.RecordsAffected(), 2);
}

// A reader run again and again shows, row for row, what a recordset over the
// same SQL and values shows: Null, numbers, Yes/No, dates, texts, through a
// view and a join, in the query's order.
TEST(RowReader, ShowsWhatARecordsetShowsRunAfterRun)
{
    Database db(tvl::test::makeLayerDb());
    const QDateTime when(QDate(2025, 12, 24), QTime(18, 30, 5));
    // Row 1 has Titel Null, DEL true and a date. Row 2 has a Len of 3000000000, past 32 bits, and
    // non-ASCII text. Row 3 sets only FID and Interpret, leaving the rest to defaults.
    db.Execute("insert into tracks (FID, Interpret, Titel, Len, DEL, Play) values (?, ?, ?, ?, ?, ?)",
               {"1", "Äbba", QVariant(), 5, true, when});
    db.Execute("insert into tracks (FID, Interpret, Titel, Len) values (?, ?, ?, ?)",
               {"2", "abba", "Grüße €", 3000000000LL});
    db.Execute("insert into tracks (FID, Interpret) values (?, ?)", {"3", "Zappa"});
    // SID 3, 1 and 2 map to FID '1', '2' and '3' (sid % 3 + 1), and SID 2's Note is Null. They are
    // inserted out of order, so the view's order by e.SID has to put them right.
    for (int sid : {3, 1, 2})
        db.Execute("insert into entries (FID, SID, Note) values (?, ?, ?)",
                   {QString::number(sid % 3 + 1), sid, sid == 2 ? QVariant() : QVariant("n")});
    db.CreateQueryDef("V_Entries", "select e.SID, e.Note, t.* from entries as e inner join tracks as t "
                                   "on t.FID = e.FID order by e.SID");

    struct Case {
        const char *sql;
        QList<QVariantList> runs;
    } cases[] = {
        {"select * from tracks where Interpret = ? order by FID", {{"ABBA"}, {"zappa"}, {"none"}, {"äBBA"}}},
        {"select * from V_Entries where SID >= ?", {{1}, {3}, {9}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        // One reader per SQL is made once and run again for every value list.
        RowReader reader(db, c.sql);
        for (const QVariantList &values : c.runs) {
            Recordset rs = db.OpenRecordset(c.sql, values);
            EXPECT_EQ(reader.columnNames(), rs.FieldNames());
            reader.run(values);
            int rows = 0;
            for (; !rs.Eof(); rs.MoveNext(), ++rows) {
                ASSERT_TRUE(reader.next());
                for (int i = 0; i < rs.FieldCount(); ++i) {
                    const QVariant want = rs.Fields(i).Value();
                    const QVariant got = reader.value(i);
                    // Types are compared as well as values, so a number must come back as the same
                    // QVariant type the recordset gives.
                    EXPECT_EQ(got.metaType(), want.metaType()) << i;
                    EXPECT_EQ(got, want) << i;
                }
            }
            // Past the last row, next returns false and value fails with 3021, as a recordset at
            // Eof does.
            EXPECT_FALSE(reader.next());
            EXPECT_EQ(errorNumberOf<Error>([&] { reader.value(0); }), 3021);
            EXPECT_EQ(rows, rs.RecordCount());
        }
    }

    RowReader named(db, "select Len * 2 as twice, Play, DEL from tracks where FID = :fid");
    // columnIndex finds an alias regardless of case ("TWICE" is column 0); an unknown name fails
    // with 3265.
    EXPECT_EQ(named.columnIndex("TWICE"), 0);
    EXPECT_EQ(errorNumberOf<Error>([&] { named.columnIndex("nope"); }), 3265);
    // The map key "FID" fills :fid regardless of case.
    named.run(QVariantMap{{"FID", "1"}});
    ASSERT_TRUE(named.next());
    EXPECT_EQ(named.value(1), QVariant(when));
    // DEL stored as true reads as -1 when taken as an int.
    EXPECT_EQ(named.value(2).toInt(), -1);
    // A run left halfway starts again from the first row.
    named.run(QVariantMap{{"fid", "2"}});
    ASSERT_TRUE(named.next());
    // Row 2's Len doubled is 6000000000, which comes back whole as a 64-bit number.
    EXPECT_EQ(named.value(0).toLongLong(), 6000000000LL);
    EXPECT_FALSE(named.next());

    // Running without a value for :fid fails with 3061.
    EXPECT_EQ(errorNumberOf<Error>([&] { named.run(QVariantMap{}); }), 3061);
    // A reader on a missing table fails with the same number OpenRecordset gives for it.
    EXPECT_EQ(errorNumberOf<Error>([&] { RowReader(db, "select * from missing"); }),
              errorNumberOf<Error>([&] { db.OpenRecordset("select * from missing"); }));
    // A non-select statement is refused with 3001 when the reader is made. The count of 3
    // afterwards shows the delete never ran.
    EXPECT_EQ(errorNumberOf<Error>([&] { RowReader(db, "delete from tracks"); }), 3001);
    EXPECT_EQ(db.OpenRecordset("tracks").RecordCount(), 3);
}
