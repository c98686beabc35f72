// The data grid over the web users' table of a station database file.
#include "platform/jet/Jet.h"
#include "platform/widgets/TDBGrid.h"
#include "tests/support/FixtureDb.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tvl::widgets;
namespace jet = tvl::jet;

namespace {

// A station database with the web users' table as the web server creates
// it, holding its two first accounts.
QString makeUsersDb()
{
    tvl::test::FixtureDb fixture;
    // id is a counter, so the two rows below get 1 and 2 and the next new row gets 3. The unique
    // index on UserName refuses a second equal name with errDuplicateKey, and the tests show that
    // case is ignored in the comparison.
    jet::TableDef users{
        QStringLiteral("WebUsers"),
        0,
        {jet::counterField(QStringLiteral("id"))},
        {jet::IndexDef{QStringLiteral("index_UserName"), {QStringLiteral("UserName")}, false, true}}};
    users.Fields << jet::textField(QStringLiteral("UserName"))
                 << jet::textField(QStringLiteral("UserPasswort"));
    // Each permission column is a boolean that defaults to False, so an added row that sets none
    // of them reads 0 there.
    for (const char *perm :
         {"PermLogin", "PermAll", "PermMix", "PermPlay", "PermTalkover", "PermShowPlaylist", "SystemUser"})
        users.Fields << jet::field(QString::fromLatin1(perm), jet::dbBoolean, QStringLiteral("False"));
    fixture.open().CreateTableDef(users);
    // admin holds PermAll and guest holds PermLogin; every other permission keeps its default.
    fixture.insert(QStringLiteral("WebUsers"), {{QStringLiteral("UserName"), QStringLiteral("admin")},
                                                {QStringLiteral("UserPasswort"), QStringLiteral("kqmvwxa")},
                                                {QStringLiteral("PermAll"), true},
                                                {QStringLiteral("SystemUser"), true}});
    fixture.insert(QStringLiteral("WebUsers"), {{QStringLiteral("UserName"), QStringLiteral("guest")},
                                                {QStringLiteral("UserPasswort"), QStringLiteral("lobby")},
                                                {QStringLiteral("PermLogin"), true},
                                                {QStringLiteral("SystemUser"), true}});
    return fixture.path();
}

// One row as stored, read with a connection of its own.
QVariantMap storedUser(const QString &path, const QString &name)
{
    // A Database of its own, so the result shows what is stored in the file and not what the
    // grid's recordset holds.
    jet::Database db(path);
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from WebUsers where UserName = ?"), {name});
    QVariantMap row;
    // With no matching row the map stays empty, which the tests use to check that a name is gone.
    if (!rs.Eof())
        for (const QString &f : rs.FieldNames())
            row.insert(f, rs.Fields(f).Value());
    return row;
}

struct UsersTab {
    // path is declared first, so the database file exists before the constructor body hands it to
    // data.
    QString path = makeUsersDb();
    DataControl data;
    TDBGrid grid;

    UsersTab()
    {
        // The database name and record source are set before the grid is bound, and Refresh then
        // loads the rows the grid shows.
        data.setDatabaseName(path);
        data.setRecordSource(QStringLiteral("WebUsers"));
        grid.AddColumn(QStringLiteral("UserName"), QStringLiteral("UserName"));
        // Six permission columns after the name make 7 grid columns, and the "Yes/No" format shows
        // each boolean as Yes or No.
        for (const auto &[field, caption] :
             {std::pair{"PermLogin", "Login"}, std::pair{"PermAll", "All"}, std::pair{"PermMix", "Mix"},
              std::pair{"PermPlay", "Play"}, std::pair{"PermTalkover", "Talkover"},
              std::pair{"PermShowPlaylist", "Playlist"}})
            grid.AddColumn(QString::fromLatin1(field), QString::fromLatin1(caption),
                           QStringLiteral("Yes/No"));
        grid.setDataSource(&data);
        data.Refresh();
    }
};

} // namespace

TEST(DataGridOnDatabase, ShowsTheTable)
{
    UsersTab tab;
    DBGridModel *m = tab.grid.grid();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->columnCount(), 7);
    EXPECT_EQ(m->text(0, 0), "admin");
    EXPECT_EQ(m->text(0, 2), "Yes"); // All
    EXPECT_EQ(m->text(0, 1), "No");  // Login
    EXPECT_EQ(m->text(1, 1), "Yes");
    // Field names are looked up without regard to case, so "username" finds UserName.
    EXPECT_EQ(tab.data.Recordset().Fields(QStringLiteral("username")).Value().toString(), "admin");
}

TEST(DataGridOnDatabase, GridAndDataControlShareTheCurrentRow)
{
    UsersTab tab;
    DataRecordset &rs = tab.data.Recordset();
    QSignalSpy moved(&tab.data, &DataControl::Reposition);
    // Selecting grid row 1 moves the recordset to position 1 and raises Reposition once. MoveFirst
    // on the recordset moves the grid back and raises it a second time.
    tab.grid.setCurrentIndex(tab.grid.model()->index(1, 0));
    EXPECT_EQ(rs.AbsolutePosition(), 1);
    EXPECT_EQ(moved.count(), 1);
    rs.MoveFirst();
    EXPECT_EQ(tab.grid.currentIndex().row(), 0);
    EXPECT_EQ(moved.count(), 2);

    // Runs the call and returns the number of the jet::Error it throws, or 0 when it throws
    // nothing.
    const auto numberOf = [](auto call) {
        try {
            call();
        } catch (const jet::Error &e) {
            return e.number;
        }
        return 0;
    };
    EXPECT_EQ(numberOf([&] { rs.Fields(QStringLiteral("NoSuchField")); }), jet::errItemNotFound);
    // Assigning to a field before Edit has been called is refused.
    EXPECT_EQ(numberOf([&] { rs.Fields(QStringLiteral("UserName")) = QStringLiteral("x"); }),
              jet::errUpdateWithoutEdit);
}

TEST(DataGridOnDatabase, EditedRowIsWrittenBack)
{
    UsersTab tab;
    DataRecordset &rs = tab.data.Recordset();
    tab.grid.setCurrentIndex(tab.grid.model()->index(1, 0)); // selecting "guest" makes it current
    ASSERT_EQ(rs.Fields(QStringLiteral("UserName")).Value().toString(), "guest");

    // The user tab's Save: edit the current row, set the fields, store it.
    rs.Edit();
    rs.Fields(QStringLiteral("PermMix")) = true;
    rs.Fields(QStringLiteral("UserPasswort")) = QStringLiteral("it's; DROP TABLE WebUsers");
    rs.Fields(QStringLiteral("UserName")) = QStringLiteral("visitor");
    rs.Update();
    // Grid column 3 is the Mix column, so the new value shows there.
    EXPECT_EQ(tab.grid.grid()->text(1, 0), "visitor");
    EXPECT_EQ(tab.grid.grid()->text(1, 3), "Yes");

    const QVariantMap stored = storedUser(tab.path, QStringLiteral("visitor"));
    ASSERT_FALSE(stored.isEmpty());
    // The quote and the semicolon in the password are stored exactly as text.
    EXPECT_EQ(stored.value(QStringLiteral("UserPasswort")).toString(), "it's; DROP TABLE WebUsers");
    EXPECT_EQ(stored.value(QStringLiteral("PermMix")).toInt(), -1); // Yes is stored as -1
    // The rename changed the row in place; no row under the old name is left.
    EXPECT_TRUE(storedUser(tab.path, QStringLiteral("guest")).isEmpty());

    // An edit in the grid's cells goes the same way.
    tab.grid.setAllowUpdate(true);
    QAbstractItemModel *m = tab.grid.model();
    // Column 4 of row 0 is admin's Play column. With updates allowed, a cell edit is stored at
    // once.
    EXPECT_TRUE(m->setData(m->index(0, 4), true, Qt::EditRole)); // admin may play
    EXPECT_EQ(storedUser(tab.path, QStringLiteral("admin")).value(QStringLiteral("PermPlay")).toInt(), -1);
}

TEST(DataGridOnDatabase, DuplicateNameIsRefusedAndTheRowKept)
{
    UsersTab tab;
    DataRecordset &rs = tab.data.Recordset();
    rs.MoveLast();
    rs.Edit();
    rs.Fields(QStringLiteral("UserName")) = QStringLiteral("ADMIN"); // names compare without regard to case
    try {
        rs.Update();
        FAIL() << "duplicate name stored";
    } catch (const jet::Error &e) {
        EXPECT_EQ(e.number, jet::errDuplicateKey);
    }
    // CancelUpdate drops the pending change, so the current row reads guest again and the file
    // still holds that row.
    rs.CancelUpdate();
    EXPECT_EQ(rs.Fields(QStringLiteral("UserName")).Value().toString(), "guest");
    EXPECT_FALSE(storedUser(tab.path, QStringLiteral("guest")).isEmpty());

    tab.grid.setAllowUpdate(true);
    QSignalSpy refused(&tab.grid, &TDBGrid::UpdateError);
    QAbstractItemModel *m = tab.grid.model();
    // A cell edit that breaks the index returns false, raises UpdateError with the error number
    // and leaves the cell showing the old name.
    EXPECT_FALSE(m->setData(m->index(1, 0), QStringLiteral("admin"), Qt::EditRole));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toInt(), jet::errDuplicateKey);
    EXPECT_EQ(tab.grid.grid()->text(1, 0), "guest");
}

TEST(DataGridOnDatabase, AddAndDeleteRows)
{
    UsersTab tab;
    DataRecordset &rs = tab.data.Recordset();
    rs.AddNew();
    rs.Fields(QStringLiteral("UserName")) = QStringLiteral("Username");
    rs.Fields(QStringLiteral("UserPasswort")) = QStringLiteral("abcdefg");
    rs.Update();
    EXPECT_EQ(rs.AbsolutePosition(), 0); // adding leaves the current row where it was
    // LastModified is the bookmark of the row just added. Setting it makes that row current, and
    // the grid's current index follows it to row 2.
    rs.setBookmark(rs.LastModified());
    EXPECT_EQ(rs.Fields(QStringLiteral("id")).Value().toInt(), 3); // the counter as stored
    // The new row set no SystemUser value, so the column's False default reads 0.
    EXPECT_EQ(rs.Fields(QStringLiteral("SystemUser")).Value().toInt(), 0);
    EXPECT_EQ(tab.grid.grid()->rowCount(), 3);
    EXPECT_EQ(tab.grid.currentIndex().row(), 2);

    rs.MoveFirst();
    // Delete removes the current row, admin. After Refresh the remaining rows move up: guest to
    // row 0 and the new user to row 1.
    rs.Delete();
    tab.data.Refresh();
    EXPECT_EQ(rs.RecordCount(), 2);
    EXPECT_TRUE(storedUser(tab.path, QStringLiteral("admin")).isEmpty());
    EXPECT_EQ(tab.grid.grid()->text(0, 0), "guest");
    EXPECT_EQ(tab.grid.grid()->text(1, 0), "Username");
}
