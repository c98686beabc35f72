/*
 * Tests the data grid over a RecordSource kept in memory instead of a database. MemoryUsers holds
 * rows as lists of values in fieldNames order, and Bound hands it to a DataControl that a TDBGrid
 * then shows with three columns. The tests check what is displayed, the current row the grid and
 * the data control share, edits made through the DataRecordset and edits made in cells. As in the
 * database, user names must be unique without regard to case, and a clash raises error 3022.
 */
#include "platform/widgets/Error.h"
#include "platform/widgets/TDBGrid.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tvl::widgets;

namespace {

// The web users' table in memory: user names are unique, as in the database.
class MemoryUsers : public RecordSource
{
public:
    // Each row holds its values in fieldNames order: id, UserName, UserPasswort, PermLogin,
    // PermAll. The booleans use -1 for yes and 0 for no, as the database stores them.
    std::vector<QVariantList> rows;

    // Nothing needs loading, because the rows already live in memory.
    void load() override {}
    QStringList fieldNames() const override
    {
        return {QStringLiteral("id"), QStringLiteral("UserName"), QStringLiteral("UserPasswort"),
                QStringLiteral("PermLogin"), QStringLiteral("PermAll")};
    }
    int rowCount() const override { return int(rows.size()); }
    // field is a position in fieldNames, not a name.
    QVariant value(int row, int field) const override { return rows[size_t(row)][field]; }
    void update(int row, const QVariantMap &changes) override
    {
        // Changes go into a copy, and the copy is checked before it replaces the row, so a refused
        // update leaves the stored row as it was.
        QVariantList next = rows[size_t(row)];
        for (auto it = changes.begin(); it != changes.end(); ++it)
            next[fieldNames().indexOf(it.key())] = it.value();
        checkUnique(next, row);
        rows[size_t(row)] = next;
    }
    int addNew(const QVariantMap &values) override
    {
        // A new row gets the id row count + 1 (3 after two rows), no name or password and both
        // permissions off, and the given values then override these.
        QVariantList next{int(rows.size()) + 1, QVariant(), QVariant(), 0, 0};
        for (auto it = values.begin(); it != values.end(); ++it)
            next[fieldNames().indexOf(it.key())] = it.value();
        checkUnique(next, -1);
        rows.push_back(next);
        // Returns the index of the new row, which is always the last one.
        return int(rows.size()) - 1;
    }
    void remove(int row) override { rows.erase(rows.begin() + row); }

private:
    // Throws 3022 when any other row holds the same UserName, compared without regard to case.
    // self skips the row being updated; -1 for a new row checks every row.
    void checkUnique(const QVariantList &row, int self) const
    {
        for (size_t r = 0; r < rows.size(); ++r)
            if (int(r) != self && rows[r][1].toString().compare(row[1].toString(), Qt::CaseInsensitive) == 0)
                throw Error(3022, QStringLiteral("duplicate values in the index"));
    }
};

struct Bound
{
    DataControl data;
    TDBGrid grid;
    // Kept after the table is moved into data, which owns it from then on, so the pointer is valid
    // for as long as data is.
    MemoryUsers *users = nullptr;

    Bound()
    {
        auto table = std::make_unique<MemoryUsers>();
        // The pointer is taken before the move, because table is empty afterwards.
        users = table.get();
        table->rows = {{1, QStringLiteral("admin"), QStringLiteral("qwertzu"), 0, -1},
                       {2, QStringLiteral("guest"), QStringLiteral("lobby"), -1, 0}};
        data.setSource(std::move(table));
        grid.AddColumn(QStringLiteral("UserName"), QStringLiteral("UserName"));
        grid.AddColumn(QStringLiteral("PermLogin"), QStringLiteral("Login"), QStringLiteral("Yes/No"));
        grid.AddColumn(QStringLiteral("PermAll"), QStringLiteral("All"), QStringLiteral("Yes/No"));
        grid.setDataSource(&data);
    }
};

} // namespace

TEST(DataGrid, ShowsRowsWithCaptionsAndYesNo)
{
    Bound b;
    DBGridModel *m = b.grid.grid();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Login");
    EXPECT_EQ(m->text(0, 0), "admin");
    // admin's PermLogin of 0 shows as No and its PermAll of -1 as Yes.
    EXPECT_EQ(m->text(0, 1), "No");
    EXPECT_EQ(m->text(0, 2), "Yes");
    EXPECT_EQ(m->text(1, 1), "Yes");
}

TEST(DataGrid, SelectingALineMovesTheCurrentRow)
{
    Bound b;
    QSignalSpy moved(&b.data, &DataControl::Reposition);
    EXPECT_EQ(b.data.Recordset().AbsolutePosition(), 0);
    b.grid.setCurrentIndex(b.grid.model()->index(1, 0));
    EXPECT_EQ(b.data.Recordset().AbsolutePosition(), 1);
    EXPECT_EQ(b.data.Recordset().Fields(QStringLiteral("username")).Value().toString(), "guest");
    EXPECT_EQ(moved.count(), 1);

    b.data.Recordset().MoveFirst(); // and the grid follows the data control
    EXPECT_EQ(b.grid.currentIndex().row(), 0);
}

TEST(DataGrid, EditAddAndDeleteThroughTheRecordset)
{
    Bound b;
    DataRecordset &rs = b.data.Recordset();
    rs.MoveLast();
    rs.Edit();
    rs.Fields(QStringLiteral("UserPasswort")) = QStringLiteral("secret");
    // -1 means yes, as the database stores it.
    rs.Fields(QStringLiteral("PermAll")) = -1;
    EXPECT_EQ(rs.Fields(QStringLiteral("UserPasswort")).Value().toString(), "secret");
    rs.Update();
    EXPECT_EQ(b.users->rows[1][2].toString(), "secret");
    // Grid column 2 is the All column, which now shows Yes.
    EXPECT_EQ(b.grid.grid()->text(1, 2), "Yes");

    // A duplicate name is refused with 3022 and the row stays as it was.
    rs.Edit();
    rs.Fields(QStringLiteral("UserName")) = QStringLiteral("ADMIN");
    try {
        rs.Update();
        FAIL() << "duplicate stored";
    } catch (const Error &e) {
        EXPECT_EQ(e.Number(), 3022);
    }
    rs.CancelUpdate();
    EXPECT_EQ(rs.Fields(QStringLiteral("UserName")).Value().toString(), "guest");

    rs.AddNew();
    rs.Fields(QStringLiteral("UserName")) = QStringLiteral("Username");
    rs.Update();
    EXPECT_EQ(rs.RecordCount(), 3);
    // MoveLast had made row 1 current before AddNew.
    EXPECT_EQ(rs.AbsolutePosition(), 1); // AddNew leaves the current row where it was
    rs.setBookmark(rs.LastModified());
    EXPECT_EQ(rs.Fields(QStringLiteral("UserName")).Value().toString(), "Username");
    EXPECT_EQ(b.grid.grid()->rowCount(), 3);

    rs.setAbsolutePosition(0);
    rs.Delete();
    EXPECT_EQ(rs.RecordCount(), 2);
    // Deleting row 0 leaves guest as the current row, now at position 0.
    EXPECT_EQ(rs.Fields(QStringLiteral("UserName")).Value().toString(), "guest");
    EXPECT_EQ(b.grid.grid()->text(0, 0), "guest");

    EXPECT_THROW(rs.Fields(QStringLiteral("NoSuchField")), Error);
    EXPECT_THROW(rs.Fields(QStringLiteral("UserName")) = QStringLiteral("x"), Error); // not editing
}

TEST(DataGrid, CellEditedInTheGridIsWrittenBack)
{
    Bound b;
    b.grid.setAllowUpdate(true);
    QSignalSpy refused(&b.grid, &TDBGrid::UpdateError);
    QAbstractItemModel *m = b.grid.model();
    EXPECT_TRUE(m->setData(m->index(1, 0), QStringLiteral("visitor"), Qt::EditRole));
    // Grid column 2 is the All column, which is field 4 in the row.
    EXPECT_TRUE(m->setData(m->index(1, 2), true, Qt::EditRole));
    EXPECT_EQ(b.users->rows[1][1].toString(), "visitor");
    EXPECT_TRUE(b.users->rows[1][4].toBool());
    // The rename to admin clashes with row 0, so the edit is refused and the row keeps the name
    // visitor.
    EXPECT_FALSE(m->setData(m->index(1, 0), QStringLiteral("admin"), Qt::EditRole));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toInt(), 3022);
    EXPECT_EQ(b.users->rows[1][1].toString(), "visitor");
}
