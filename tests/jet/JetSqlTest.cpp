// Jet's SQL meaning on SQLite: text rules, Yes/No, LIKE, functions, the
// dialect, bound values.
#include "platform/jet/JetSql.h"
#include "JetTestDb.h"
#include "platform/jet/JetText.h"

#include <gtest/gtest.h>

using namespace tvl::jet;

namespace {

// Reads the first field of every row as text, in the order the query returns them.
QStringList column(Database &db, const QString &sql, const QVariantList &params = {})
{
    QStringList out;
    Recordset rs = db.OpenRecordset(sql, params);
    while (!rs.Eof()) {
        out << rs.Fields(0).AsText();
        rs.MoveNext();
    }
    return out;
}

void addTrack(Database &db, const QString &fid, const QString &artist, const QString &title = {})
{
    db.Execute(QStringLiteral("insert into tracks (FID, Interpret, Titel) values (?, ?, ?)"),
               {fid, artist, title});
}

} // namespace

TEST(JetText, EqualityGroupingAndSortIgnoreCaseWithUmlauts)
{
    Database db(tvl::test::makeLayerDb());
    addTrack(db, "1", "Ärzte");
    addTrack(db, "2", "ärzte");
    addTrack(db, "3", "Arzt");
    addTrack(db, "4", "Zappa");
    addTrack(db, "5", "Straße");
    addTrack(db, "6", "STRASSE");
    addTrack(db, "7", "azur");

    // A bound upper-case value finds both spellings, so equality ignores case across umlauts.
    EXPECT_EQ(column(db, "select FID from tracks where Interpret = ? order by FID", {"ÄRZTE"}),
              QStringList({"1", "2"}));
    // "strasse" also matches "Straße": ß and ss compare equal.
    EXPECT_EQ(column(db, "select FID from tracks where Interpret = 'strasse' order by FID"),
              QStringList({"5", "6"}));
    // "ä" is not "a": accents count for equality
    EXPECT_EQ(column(db, "select FID from tracks where Interpret = 'arzte'"), QStringList());

    Recordset g =
        db.OpenRecordset("select Interpret, count(*) as n from tracks group by Interpret order by Interpret");
    QStringList groups;
    while (!g.Eof()) {
        // Field names are looked up regardless of case ("interpret", "N"), and the group text is
        // lowered because the members of a group differ only in case.
        groups << g.Fields("interpret").AsText().toLower() + "=" + g.Fields("N").AsText();
        g.MoveNext();
    }
    // ä sorts with a, not after z: "arzt" precedes "ärzte" as its shorter prefix, and "ärzte"
    // precedes "azur" since r < z.
    EXPECT_EQ(groups, QStringList({"arzt=1", "ärzte=2", "azur=1", "straße=2", "zappa=1"}));
}

TEST(JetText, UniqueIndexIgnoresCase)
{
    Database db(tvl::test::makeLayerDb());
    addTrack(db, "fid-a", "x");
    try {
        addTrack(db, "FID-A", "y");
        FAIL() << "duplicate accepted";
    } catch (const Error &e) {
        // A key differing only in case must fail with number 3022, and the first row stays
        // unchanged.
        EXPECT_EQ(e.number, 3022);
    }
    EXPECT_EQ(column(db, "select Interpret from tracks"), QStringList({"x"}));
}

TEST(JetSql, YesNoIsMinusOneAndZero)
{
    Database db(tvl::test::makeLayerDb());
    addTrack(db, "1", "a");
    addTrack(db, "2", "b");
    db.Execute("update tracks set DEL = true where FID = '1'");
    db.Execute("update tracks set DEL = ? where FID = ?", {false, "2"});
    // True, whether written as a literal or bound, is stored as -1 and false as 0.
    EXPECT_EQ(column(db, "select DEL from tracks order by FID"), QStringList({"-1", "0"}));
    EXPECT_EQ(column(db, "select FID from tracks where DEL = True"), QStringList({"1"}));
    db.Execute("update tracks set DEL = ? where FID = ?", {true, "2"});
    // After the bound true, both rows read -1, so the count is 2.
    EXPECT_EQ(column(db, "select count(*) from tracks where DEL = -1"), QStringList({"2"}));
    Recordset rs = db.OpenRecordset("select DEL from tracks");
    EXPECT_TRUE(rs.Fields("DEL").AsBool());
    // The column reports dbBoolean although its stored values are integers.
    EXPECT_EQ(rs.Fields("DEL").Type(), dbBoolean);
}

TEST(JetSql, LikePatterns)
{
    struct Case {
        const char *pattern, *text;
        bool match;
    };
    // Jet wildcards: * for any run, ? for one character, # for one digit, brackets for sets with !
    // to negate. % is an ordinary character, so "%" does not match "abc"; backslashes are literal.
    const Case cases[] = {
        {"*abc*", "xxABCyy", true},
        {"*abc*", "xxabyy", false},
        {"abc*", "ABCdef", true},
        {"abc*", "xabc", false},
        {"*müller*", "Hans MÜLLER", true},
        {"*muller*", "Müller", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a#c", "a5c", true},
        {"a#c", "abc", false},
        {"[a-c]x", "Bx", true},
        {"[!a-c]x", "bx", false},
        {"[!a-c]x", "dx", true},
        {"100[%]", "100%", true},
        {"a[*]b", "a*b", true},
        {"a[*]b", "axb", false},
        {"%", "abc", false},
        {"D:\\Musik\\*", "d:\\musik\\Rock\\", true},
        {"*STRASSE*", "Kleine Straße 5", true},
        {"", "", true},
        {"*", "", true},
    };
    Database db(tvl::test::makeLayerDb());
    for (const Case &c : cases) {
        Recordset rs =
            db.OpenRecordset("select ? like ?", {QString::fromUtf8(c.text), QString::fromUtf8(c.pattern)});
        EXPECT_EQ(rs.Fields(0).AsLong() != 0, c.match) << c.pattern << " ~ " << c.text;
    }
    addTrack(db, "1", "Müller", "Sommer");
    // Bound patterns work in a WHERE clause as well, with case ignored across umlauts.
    EXPECT_EQ(column(db, "select FID from tracks where Interpret like ? or Titel like ?", {"*MÜLL*", "*x*"}),
              QStringList({"1"}));
}

TEST(JetSql, ValuesAreBoundNeverPasted)
{
    Database db(tvl::test::makeLayerDb());
    // Quotes, a semicolon and a comment marker that would break pasted SQL.
    const QString evil = QStringLiteral("Rock'n'Roll'; DROP TABLE tracks; --");
    addTrack(db, "1", evil);
    db.Execute("update tracks set Titel = ? where Interpret = ?", {"it's", evil});
    Recordset rs = db.OpenRecordset("select * from tracks where Interpret = ?", {evil});
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields("Interpret").AsText(), evil);
    EXPECT_EQ(rs.Fields("Titel").AsText(), "it's");
    // The table still exists, so nothing in the value was run.
    EXPECT_EQ(db.TableDefs("tracks").Name, "tracks");
    // A second statement after the first is refused, not run.
    try {
        db.Execute("delete from tracks where FID = '1'; drop table tracks");
        FAIL();
    } catch (const Error &e) {
        // The whole text is refused with number 3142, and the count of 1 below shows the leading
        // delete did not run either.
        EXPECT_EQ(e.number, 3142);
    }
    EXPECT_EQ(column(db, "select count(*) from tracks"), QStringList({"1"}));
}

TEST(JetSql, ATextReadsBackAsItWasWrittenALeadingMarkIncluded)
{
    // U+FEFF at the start of a value is part of it, as any other character.
    Database db(tvl::test::makeLayerDb());
    const QString marked = QChar(0xfeff) + QStringLiteral("Titel");
    addTrack(db, "1", marked, QString(QChar(0xfeff)));
    EXPECT_EQ(column(db, "select Interpret from tracks"), QStringList{marked});
    EXPECT_EQ(column(db, "select Titel from tracks"), QStringList{QString(QChar(0xfeff))});
    // ucase leaves the leading mark in place and upper-cases the rest.
    EXPECT_EQ(column(db, "select ucase(Interpret) from tracks"), QStringList{marked.toUpper()});
    EXPECT_EQ(column(db, "select count(*) from tracks where Interpret = ?", {marked}), QStringList{"1"});
}

TEST(JetSql, DialectTranslation)
{
    struct Case {
        const char *jet, *sqlite;
    };
    // TOP becomes a LIMIT at the end of its own query, inside a subquery's parentheses too.
    // True/False and now change only outside quotes and names such as true_col. & becomes ||, mod
    // becomes %, and an UPDATE alias is dropped: its columns are unqualified and the WHERE uses
    // the table name. 8/24 becomes 8*1.0/24, because SQLite's integer division would give 0.
    const Case cases[] = {
        {"select top 30 fid from db_all where a like '*x*' order by b ",
         "select fid from db_all where a like '*x*' order by b  LIMIT 30"},
        {"select * from t where x = True and y=false", "select * from t where x = -1 and y=0"},
        {"update t set a=now, b='true' where c = 'now'", "update t set a=now(), b='true' where c = 'now'"},
        {"select fid & '.jpg' from t", "select fid || '.jpg' from t"},
        {" UPDATE VPL_ALL as pl_all SET PL_ALL.FrameStart = 0, pl_all.Volume = 0 WHERE (((PL_ALL.PNID)=3))",
         " UPDATE VPL_ALL SET FrameStart = 0, Volume = 0 WHERE (((VPL_ALL.PNID)=3))"},
        {"select max(x) from (select top 2 x from t order by x) as s",
         "select max(x) from (select x from t order by x LIMIT 2) as s"},
        {"select a.true_col, 7 mod 3 from a", "select a.true_col, 7 % 3 from a"},
        {"delete from c where Created < (now() - 8/24 )",
         "delete from c where Created < (now() - 8*1.0/24 )"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(translateJetSql(QString::fromUtf8(c.jet)), QString::fromUtf8(c.sqlite)) << c.jet;

    // Nested joins and TOP run as Jet would run them.
    Database db(tvl::test::makeLayerDb());
    addTrack(db, "1", "b");
    addTrack(db, "2", "a");
    db.Execute("insert into entries (FID, SID) values ('1', 2)");
    db.Execute("insert into entries (FID, SID) values ('2', 1)");
    // Joining entries to e2 by ID pairs each entry with itself; ordered by SID, the first row is
    // SID 1, which belongs to FID 2.
    EXPECT_EQ(column(db, "select top 1 tracks.FID from entries inner join (tracks inner join entries e2 on "
                         "tracks.FID = e2.FID) on entries.ID = e2.ID order by entries.SID"),
              QStringList({"2"}));
}

TEST(JetSql, JetFunctions)
{
    Database db(tvl::test::makeLayerDb());
    // A fixed clock makes now and the dates derived from it predictable.
    setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); });
    struct Case {
        const char *expr;
        const char *result;
    };
    // len counts characters: "Größe" is 5, not its 6 UTF-8 bytes. mid starts at 1. clng rounds
    // halves to even (2.5 to 2, 3.5 to 4). Adding a month to Jan 31 clamps to Feb 28. 05:06 minus
    // 8 hours is 21:06 on the previous day. year*100+month gives 2026*100+3 = 202603.
    const Case cases[] = {
        {"len('Größe')", "5"},
        {"mid('abcdef', 2, 3)", "bcd"},
        {"mid('abcdef', 4)", "def"},
        {"left('abcdef', 2)", "ab"},
        {"right('abcdef', 2)", "ef"},
        {"ucase('straße äö')", "STRAßE ÄÖ"},
        {"lcase('ÄÖÜ')", "äöü"},
        {"trim('  x  ')", "x"},
        {"iif(1 = 1, 'y', 'n')", "y"},
        {"nz(null, 7)", "7"},
        {"nz(null)", ""},
        {"isnull(null)", "-1"},
        {"now", "2026-03-04 05:06:07"},
        {"format(now, 'dd.mm.yyyy hh:mm:ss')", "04.03.2026 05:06:07"},
        {"cdate(format(now,'dd.mm.yyyy hh:mm:ss'))", "2026-03-04 05:06:07"},
        {"format(3.14159, '0.00')", "3.14"},
        {"format(7, '000')", "007"},
        {"clng(2.5)", "2"},
        {"clng(3.5)", "4"},
        {"val(' 12ab')", "12"},
        {"year('2026-03-04 05:06:07') * 100 + month('2026-03-04 05:06:07')", "202603"},
        {"1/4", "0.25"},
        {"dateadd('h', -8, now)", "2026-03-03 21:06:07"},
        {"dateadd('m', 1, '2026-01-31 00:00:00')", "2026-02-28 00:00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(column(db, QStringLiteral("select ") + QString::fromUtf8(c.expr)).value(0),
                  QString::fromUtf8(c.result))
            << c.expr;
    // The checks above use EXPECT, which does not abort, so the clock is always reset for later
    // tests.
    setClock(nullptr);
}

TEST(JetSql, CollationOrderIsConsistent)
{
    const QStringList words = {"a", "A",  "ä",  "Ä",  "b", "ss", "ß", "SS",
                               "z", "Ab", "äb", "aB", "é", "e",  "ab"};
    for (const QString &x : words)
        for (const QString &y : words) {
            // All 225 ordered pairs of the 15 words are checked in both directions.
            const int xy = compareText(x, y), yx = compareText(y, x);
            // Antisymmetry: x sorts before y exactly when y sorts after x.
            EXPECT_EQ(xy<0, yx> 0) << qPrintable(x) << " " << qPrintable(y);
            // Equal exactly when case-folded forms with ß as ss are equal, so é differs from e and
            // ä from a.
            EXPECT_EQ(xy == 0, x.toCaseFolded().replace("ß", "ss") == y.toCaseFolded().replace("ß", "ss"));
        }
}
