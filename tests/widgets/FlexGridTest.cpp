/*
 * Tests FlexGridModel, a store of rows and columns with settings per cell, and VSFlexGrid, the
 * table view that shows it. The helpers fill grids the way the program's lists do: AddItem splits
 * tab-separated text into cells, setRowData attaches a key to a row, and FindRowByData finds that
 * row again. The model tests cover removals and the current cell, error 381 for rows or columns
 * that do not exist, cell settings over ranges, sizes in twips with minimums, and the cycle of
 * edit request, veto and AfterEdit. The widget tests show the grid and check the combo and button
 * editors, owner draw limited to visible cells, fill bars, scrolling and mouse tracking, header
 * bands that span columns, and program colours against a window's style sheet.
 */
#include "platform/widgets/Error.h"
#include "platform/widgets/Units.h"
#include "platform/widgets/VSFlexGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <set>

using namespace tvl::widgets;

namespace {

QString text(const FlexGridModel &g, int row, int col)
{
    // Reads the Text setting of one cell as a string, so a cell that was never filled compares
    // equal to "".
    return g.Cell(CellSetting::Text, row, col).toString();
}

// A grid filled like the cue-point list: key, time, type; row value = name.
void fillCueList(FlexGridModel &g, const QStringList &names)
{
    // Rows go first, then the column count is set again, the same order the lists use when they
    // clear.
    g.setRowCount(0);
    g.setColCount(3);
    for (const QString &name : names) {
        // Each line gets key 1, a fixed time and the name as its third cell.
        g.AddItem(QStringLiteral("1\t00:01.00\t") + name);
        // The name also becomes the row value, which lets FindRowByData find the row after others
        // are removed.
        g.setRowData(g.RowCount() - 1, name);
    }
}

// An editable grid, sized to show, with rows of (text, row value); as many
// columns as the first row has cells.
void fillEditable(VSFlexGrid &grid, const std::vector<std::pair<QString, QString>> &rows)
{
    // The grid needs an area on screen, or the tests that show it would have no visible cells to
    // edit.
    grid.resize(400, 200);
    // For example "BPM - Seek Max:\t50 %" holds one tab, which gives 2 columns.
    grid.setColCount(int(rows.front().first.count(QLatin1Char('\t'))) + 1);
    // EditKeyboardMouse lets cells be edited, so every attempt to edit first raises EditRequest.
    grid.setGridSetting71(EditKeyboardMouse);
    for (const auto &[text, data] : rows) {
        grid.AddItem(text);
        grid.setRowData(grid.RowCount() - 1, data);
    }
}

} // namespace

TEST(FlexGridModel, AddItemSplitsCellsAtTabs)
{
    FlexGridModel g;
    g.setColCount(3);
    g.AddItem(QStringLiteral("a\tb\tc"));
    g.AddItem(QStringLiteral("only"));
    // The cells are "x", "" and "y"; "beyond" would be a fourth cell, and the grid has only 3
    // columns.
    g.AddItem(QStringLiteral("x\t\ty\tbeyond"));
    ASSERT_EQ(g.RowCount(), 3);
    EXPECT_EQ(text(g, 0, 2), "c");
    EXPECT_EQ(text(g, 1, 0), "only");
    EXPECT_EQ(text(g, 1, 1), "");
    EXPECT_EQ(text(g, 2, 1), "");
    EXPECT_EQ(text(g, 2, 2), "y"); // cells past the last column are dropped

    // Clearing as the lists do: no rows, then the column count again.
    g.setRowCount(0);
    g.setColCount(2);
    EXPECT_EQ(g.RowCount(), 0);
    EXPECT_EQ(g.ColCount(), 2);
    // With no rows there is no current row, so CurrentRow reads -1.
    EXPECT_EQ(g.CurrentRow(), -1);
    g.AddItem(QStringLiteral("Loop:\t8 Takte"));
    EXPECT_EQ(text(g, 0, 1), "8 Takte");
}

TEST(FlexGridModel, FindRowByDataFollowsRemovals)
{
    FlexGridModel g;
    fillCueList(g, {QStringLiteral("Intro"), QStringLiteral("Drop"), QStringLiteral("Outro")});
    EXPECT_EQ(g.FindRowByData(QStringLiteral("Drop")), 1);
    EXPECT_EQ(g.FindRowByData(QStringLiteral("drop")), -1); // exact text
    EXPECT_EQ(g.FindRowByData(QStringLiteral("Missing")), -1);

    // This makes row 2, "Outro", the current row before the row above it is removed.
    g.setCurrentCell(2, 1);
    g.RemoveItem(g.FindRowByData(QStringLiteral("Drop")));
    EXPECT_EQ(g.RowCount(), 2);
    // Removing row 1 shifts every row below it up by one, and the current row moves up with it.
    EXPECT_EQ(g.CurrentRow(), 1); // still on "Outro"
    EXPECT_EQ(g.FindRowByData(QStringLiteral("Outro")), 1);
    EXPECT_EQ(text(g, 1, 2), "Outro");
    EXPECT_EQ(g.FindRowByData(QStringLiteral("Drop")), -1);

    g.RemoveItem(1); // the current row goes: the current cell moves to the row left in its place
    EXPECT_EQ(g.CurrentRow(), 0);
    g.RemoveItem(0);
    // Once the last row is gone, the current row is -1 again.
    EXPECT_EQ(g.CurrentRow(), -1);
    EXPECT_EQ(g.FindRowByData(QStringLiteral("Intro")), -1);
}

TEST(FlexGridModel, CallsOnMissingRowsOrColumnsFail)
{
    FlexGridModel g;
    fillCueList(g, {QStringLiteral("A")});
    // Returns true only when the call throws an Error numbered SubscriptOutOfRange; a call that
    // throws nothing gives false.
    const auto failsWith381 = [](auto call) {
        try {
            call();
        } catch (const Error &e) {
            return e.Number() == Error::SubscriptOutOfRange;
        }
        return false;
    };
    // Only row 0 exists. Column 3 lies past the 3 columns 0 to 2, and column 5 lies past them too.
    EXPECT_TRUE(failsWith381([&] { g.RemoveItem(1); }));
    EXPECT_TRUE(failsWith381([&] { g.RowData(-1); }));
    EXPECT_TRUE(failsWith381([&] { g.setCell(CellSetting::Text, 0, 3, QStringLiteral("x")); }));
    EXPECT_TRUE(failsWith381([&] { g.AutoSizeCol(5); }));
    // The failed RemoveItem left the one row in place.
    EXPECT_EQ(g.RowCount(), 1);
}

TEST(FlexGridModel, CellSettingsOverARangeAndWindowsColours)
{
    FlexGridModel g;
    fillCueList(g, {QStringLiteral("A"), QStringLiteral("B")});
    // RGB(172, 172, 172) as a Windows colour number, over columns 1 to 2 of row 1.
    g.setCell(CellSetting::ForeColor, 1, 1, 1, 2, 172 + 172 * 256 + 172 * 65536);
    g.setCell(CellSetting::BackColor, 0, 0, QColor(20, 20, 20));
    g.setCell(CellSetting::Bold, 0, 0, 0, 2, true);
    // A percentage above 100 is stored as 100, as the read further down shows.
    g.setCell(CellSetting::FillPercent, 1, 0, 150);
    EXPECT_EQ(g.Cell(CellSetting::ForeColor, 1, 2).value<QColor>(), QColor(172, 172, 172));
    // Column 0 lies outside the range, so it reports the grid's own ForeColor.
    EXPECT_EQ(g.Cell(CellSetting::ForeColor, 1, 0).value<QColor>(), g.ForeColor());
    EXPECT_EQ(g.Cell(CellSetting::BackColor, 0, 0).value<QColor>(), QColor(20, 20, 20));
    EXPECT_TRUE(g.Cell(CellSetting::Bold, 0, 2).toBool());
    EXPECT_FALSE(g.Cell(CellSetting::Bold, 1, 2).toBool());
    EXPECT_EQ(g.Cell(CellSetting::FillPercent, 1, 0).toInt(), 100);
    // A cell that was never given a fill reads 0.
    EXPECT_EQ(g.Cell(CellSetting::FillPercent, 0, 0).toInt(), 0);
}

TEST(FlexGridModel, SizesInTwipsWithMinimums)
{
    FlexGridModel g;
    g.setColCount(2);
    g.setBaseSizes(20, 64);
    g.AddItem(QStringLiteral("header"));
    g.AddItem(QStringLiteral("x\ty"));
    // Minimums are given in twips; the pixel helpers convert 160 pixels for each axis.
    g.setColWidthMin(pixelsToTwipsX(160));
    g.setRowHeightMin(pixelsToTwipsY(160));
    g.setRowHeightOf(0, pixelsToTwipsY(22)); // an explicit height is kept below the minimum
    EXPECT_EQ(g.RowHeightOf(0), pixelsToTwipsY(22));
    // Row 1 has no height of its own, so it takes the minimum.
    EXPECT_EQ(g.RowHeightOf(1), pixelsToTwipsY(160));
    EXPECT_EQ(g.ColWidth(1), pixelsToTwipsX(160));

    // With no minimum left, AutoSizeCol may narrow the column down to its content.
    g.setColWidthMin(0);
    g.AutoSizeCol(0);
    const int narrow = g.ColWidth(0);
    g.AddItem(QStringLiteral("a considerably longer text than the header"));
    // The longer text forces a wider column on the second auto-size.
    g.AutoSizeCol(0);
    EXPECT_GT(g.ColWidth(0), narrow);
    // A minimum above the auto-sized width wins, and ColWidth reports the minimum.
    g.setColWidthMin(pixelsToTwipsX(2000));
    EXPECT_EQ(g.ColWidth(0), pixelsToTwipsX(2000));
}

TEST(FlexGridModel, EditRequestVetoAndCurrentCellMove)
{
    FlexGridModel g;
    fillCueList(g, {QStringLiteral("Default"), QStringLiteral("New-1")});
    g.setGridSetting71(EditKeyboardMouse);
    // The cue list's rule: edits go to the type column; fixed cue points refuse.
    QObject::connect(&g, &FlexGridModel::EditRequest, [&g](int row, int, bool &cancel) {
        // The handler moves each edit to column 2 before deciding, so the current column changes
        // even when the edit is cancelled.
        g.setCurrentCol(2);
        if (g.RowData(row).toString() == QLatin1String("Default")) {
            g.setComboText(QString());
            cancel = true;
        }
    });
    QSignalSpy after(&g, &FlexGridModel::AfterEdit);

    // The request for "Default" is vetoed, so requestEdit returns false. The current cell still
    // ends on row 0, column 2.
    EXPECT_FALSE(g.requestEdit(0, 0));
    EXPECT_EQ(g.CurrentRow(), 0);
    EXPECT_EQ(g.CurrentCol(), 2);

    ASSERT_TRUE(g.requestEdit(1, 0));
    EXPECT_EQ(g.CurrentCol(), 2);
    // finishEdit stores the text and raises AfterEdit with the row and column, here 1 and 2.
    g.finishEdit(g.CurrentRow(), g.CurrentCol(), QStringLiteral("Jingle"));
    EXPECT_EQ(text(g, 1, 2), "Jingle");
    ASSERT_EQ(after.count(), 1);
    EXPECT_EQ(after.at(0).at(0).toInt(), 1);
    EXPECT_EQ(after.at(0).at(1).toInt(), 2);

    // With EditNone, requestEdit returns false even for the row the handler would allow.
    g.setGridSetting71(EditNone); // a grid that is not editable never asks
    EXPECT_FALSE(g.requestEdit(1, 2));
}

// The beat finder's settings grid: column 1 edits through a list of choices,
// everything else is refused.
TEST(VSFlexGrid, ComboEditingVetoedAndAccepted)
{
    VSFlexGrid grid;
    fillEditable(grid, {{QStringLiteral("BPM - Seek Max:\t50 %"), QStringLiteral("seek_max")},
                        {QStringLiteral("Manuell BPM:"), QStringLiteral("manu_bpm")}});
    int requests = 0;
    // The handler gives only column 1 of the seek_max row a combo list, separated by '|'. Every
    // other cell is cancelled with an empty combo text.
    QObject::connect(&grid, &VSFlexGrid::EditRequest, [&](int row, int col, bool &cancel) {
        ++requests;
        if (col == 1 && grid.RowData(row).toString() == QLatin1String("seek_max")) {
            grid.setComboText(QStringLiteral("10 %|25 %|50 %|75 %|100 %"));
        } else {
            grid.setComboText(QString());
            cancel = true;
        }
    });
    QSignalSpy after(&grid, &VSFlexGrid::AfterEdit);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

    // Cells (0,0) and (1,1) are both vetoed: no editor widget of either kind appears, but the
    // request count rises for each.
    for (const auto &[row, col] : {std::pair{0, 0}, std::pair{1, 1}}) {
        grid.edit(grid.model()->index(row, col));
        EXPECT_EQ(grid.findChild<QComboBox *>(), nullptr) << row << "," << col;
        EXPECT_EQ(grid.findChild<QLineEdit *>(), nullptr) << row << "," << col;
    }
    EXPECT_EQ(requests, 2);

    grid.edit(grid.model()->index(0, 1));
    auto *combo = grid.findChild<QComboBox *>();
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 5);
    // The combo opens on the text the cell already holds.
    EXPECT_EQ(combo->currentText(), "50 %");
    combo->setCurrentIndex(combo->findText(QStringLiteral("75 %")));
    // PendingEditSetting(false) commits the open editor at once, so the chosen text is in the cell
    // and AfterEdit is raised.
    grid.PendingEditSetting(false); // the choice is in the cell before anyone reads it
    EXPECT_EQ(grid.Cell(CellSetting::Text, 0, 1).toString(), "75 %");
    ASSERT_EQ(after.count(), 1);
    // The editor is deleted later, so deferred deletions are run before checking that no combo is
    // left.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(grid.findChild<QComboBox *>(), nullptr);

    // An edit dropped with cancel leaves the cell as it was.
    grid.edit(grid.model()->index(0, 1));
    // The same cell opens again with the 75 % now stored, and the handler allows it as before.
    combo = grid.findChild<QComboBox *>();
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(0);
    // true cancels the open edit: the cell keeps "75 %" and no second AfterEdit is raised.
    grid.PendingEditSetting(true);
    EXPECT_EQ(grid.Cell(CellSetting::Text, 0, 1).toString(), "75 %");
    EXPECT_EQ(after.count(), 1);
}

TEST(VSFlexGrid, CellButtonNamesItsCell)
{
    VSFlexGrid grid;
    fillEditable(grid, {{QStringLiteral("1\t00:01.00\tSwapTo"), QStringLiteral("A")},
                        {QStringLiteral("2\t00:02.00\tPlayFrom"), QStringLiteral("B")}});
    // A combo text of "..." gives the editor a tool button named cellButton instead of a list; no
    // EditRequest handler is connected here, so nothing vetoes the edit.
    grid.setComboText(QStringLiteral("..."));
    QSignalSpy button(&grid, &VSFlexGrid::CellButtonClick);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

    grid.edit(grid.model()->index(1, 2));
    auto *tool = grid.findChild<QToolButton *>(QStringLiteral("cellButton"));
    ASSERT_NE(tool, nullptr);
    // The click raises CellButtonClick with the edited cell, row 1 and column 2, and the cell's
    // text stays as it was.
    tool->click();
    ASSERT_EQ(button.count(), 1);
    EXPECT_EQ(button.at(0).at(0).toInt(), 1);
    EXPECT_EQ(button.at(0).at(1).toInt(), 2);
    EXPECT_EQ(grid.Cell(CellSetting::Text, 1, 2).toString(), "PlayFrom");
}

TEST(VSFlexGrid, OwnerDrawIsRaisedForVisibleCellsOnly)
{
    VSFlexGrid grid;
    grid.resize(320, 240);
    grid.setColCount(4);
    // Four columns of at least 70 pixels each take up 280 pixels of the 320-pixel width.
    grid.setColWidthMin(pixelsToTwipsX(70));
    grid.setRowHeightMin(pixelsToTwipsY(40));
    // 300 rows are far more than fit, so most of them can only be reached by scrolling.
    for (int r = 0; r < 300; ++r)
        grid.AddItem(QStringLiteral("cover-%1.jpg").arg(r));
    // Owner draw setting 1 raises OwnerDrawCell for each cell that is painted.
    grid.setOwnerDrawSetting(1);
    std::set<std::pair<int, int>> painted;
    QObject::connect(&grid, &VSFlexGrid::OwnerDrawCell,
                     [&](QPainter *, int row, int col, const QRect &, bool &) {
                         painted.insert({row, col});
                         // The cover grid swaps a cell's text for its picture the first time it is painted.
                         if (!grid.Cell(CellSetting::Text, row, col).toString().isEmpty()) {
                             // A picture replaces the text, so the empty text afterwards shows
                             // that a cell was painted at least once.
                             QImage thumb(30, 30, QImage::Format_RGB32);
                             thumb.fill(Qt::red);
                             grid.setCell(CellSetting::Picture, row, col, thumb);
                             grid.setCell(CellSetting::Text, row, col, QString());
                         }
                     });
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // Scrolling puts row 100 at the top. The set is cleared after that, so only the paint that
    // grab forces is counted.
    grid.setViewRow(100);
    painted.clear();
    grid.grab();

    const int first = grid.ViewRow();
    // The last visible row is the row at the bottom pixel line of the viewport.
    const int last = grid.rowAt(grid.viewport()->height() - 1);
    ASSERT_EQ(first, 100);
    ASSERT_GT(last, first);
    ASSERT_FALSE(painted.empty());
    for (const auto &[row, col] : painted) {
        EXPECT_GE(row, first);
        EXPECT_LE(row, last);
    }
    EXPECT_TRUE(painted.count({first, 0}));
    // Rows of at least 40 pixels leave room for no more than six in a 240-pixel window, so far
    // fewer than 4 × 10 cells are painted.
    EXPECT_LT(painted.size(), size_t(4 * 10));
    // The top visible row was painted, so the handler swapped its text for the picture.
    EXPECT_TRUE(grid.Cell(CellSetting::Text, first, 0).toString().isEmpty());
    EXPECT_FALSE(grid.Cell(CellSetting::Text, 299, 0).toString().isEmpty()); // never painted
}

TEST(VSFlexGrid, FillBarCoversItsShareOfTheCell)
{
    VSFlexGrid grid;
    grid.setColCount(1);
    // The fill is sampled at exact pixels and compared with FillColor.
    grid.setGridColor(Qt::white);
    // With a cell about 200 pixels wide, 50 % fills up to about x = 100. The sample at a quarter,
    // about 50, is filled and the one at three quarters, about 150, is not.
    grid.setColWidth(0, pixelsToTwipsX(200));
    // One row each for 0, 50 and 100 percent, at rows 0, 1 and 2.
    for (int pct : {0, 50, 100}) {
        grid.AddItem(QString());
        grid.setRowHeightOf(grid.RowCount() - 1, pixelsToTwipsY(20));
        grid.setCell(CellSetting::FillPercent, grid.RowCount() - 1, 0, pct);
    }
    grid.resize(260, 120);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    const QImage image = grid.viewport()->grab().toImage();
    // The fill colour is the model's own, so the check does not depend on the style.
    const QColor fill = FlexGridModel::FillColor();

    struct Case {
        int row;
        bool leftFilled;  // at a quarter of the cell's width
        bool rightFilled; // at three quarters
    };
    // 0 % leaves both samples unfilled, 50 % fills only the left one, and 100 % fills both.
    for (const Case &c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        const QRect cell = grid.visualRect(grid.model()->index(c.row, 0));
        const int y = cell.center().y();
        EXPECT_EQ(image.pixelColor(cell.left() + cell.width() / 4, y) == fill, c.leftFilled)
            << "row " << c.row;
        EXPECT_EQ(image.pixelColor(cell.left() + cell.width() * 3 / 4, y) == fill, c.rightFilled)
            << "row " << c.row;
    }
}

TEST(VSFlexGrid, ViewRowAndMouseCell)
{
    VSFlexGrid grid;
    grid.resize(300, 200);
    grid.setColCount(3);
    for (int r = 0; r < 100; ++r)
        grid.AddItem(QStringLiteral("%1\ta\tb").arg(r));
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // setViewRow scrolls so that row 40 is the top row, and ViewRow reads it back.
    grid.setViewRow(40);
    EXPECT_EQ(grid.ViewRow(), 40);
    // RowFlagTest holds for row 40 after the scroll and not for row 10, which lies above the view.
    EXPECT_TRUE(grid.RowFlagTest(40));
    EXPECT_FALSE(grid.RowFlagTest(10));

    QSignalSpy moves(&grid, &VSFlexGrid::MouseMove);
    const QRect cell = grid.visualRect(grid.model()->index(42, 1));
    QTest::mouseMove(grid.viewport(), cell.center());
    // An explicit move event is sent as well, so the viewport gets a MouseMove with no button held
    // even where QTest::mouseMove only moves the cursor.
    QMouseEvent move(QEvent::MouseMove, cell.center(), grid.viewport()->mapToGlobal(cell.center()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &move);
    EXPECT_GE(moves.count(), 1);
    // MouseRow and MouseCol name the cell under the last move, row 42 and column 1.
    EXPECT_EQ(grid.MouseRow(), 42);
    EXPECT_EQ(grid.MouseCol(), 1);

    QSignalSpy clicks(&grid, &VSFlexGrid::CellClick);
    // A left click raises CellClick once and makes the clicked cell the current one.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(grid.CurrentRow(), 42);
    EXPECT_EQ(grid.CurrentCol(), 1);
}

TEST(VSFlexGrid, HeaderRowsShowAsOneBand)
{
    VSFlexGrid grid;
    grid.resize(400, 300);
    const auto fill = [&grid] {
        // The lambda clears and refills the grid, so it can be run again for the refill check
        // below.
        grid.setRowCount(0);
        // Header row setting 1 together with the row flag on row 0 marks that row as a header.
        grid.setHeaderRowSetting(1);
        grid.setColCount(4);
        grid.AddItem(QString());
        grid.setRowFlag(0, true);
        grid.setRowData(0, QStringLiteral("header"));
        // The range form writes the same text into columns 0 to 3 of row 0, which are then shown
        // as one band.
        grid.setCell(CellSetting::Text, 0, 0, 0, 3, QStringLiteral("A  Interpreten von 'ABBA' bis 'Azure'"));
        grid.AddItem(QStringLiteral("a.jpg\tb.jpg\tc.jpg\td.jpg"));
    };
    fill();
    grid.setOwnerDrawSetting(1);
    std::set<std::pair<int, int>> painted;
    QObject::connect(&grid, &VSFlexGrid::OwnerDrawCell,
                     [&](QPainter *, int row, int col, const QRect &, bool &) {
                         painted.insert({row, col});
                     });
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.grab();
    // The header band at row 0 spans all 4 columns, while the album row below it keeps a span of
    // 1.
    EXPECT_EQ(grid.columnSpan(0, 0), 4);
    EXPECT_EQ(grid.columnSpan(1, 0), 1);
    EXPECT_TRUE(painted.count({0, 0}));
    EXPECT_FALSE(painted.count({0, 1})); // the band is painted once
    EXPECT_TRUE(painted.count({1, 3}));

    // A refill puts album rows where a header stood before: no band is left over.
    grid.setRowCount(0);
    // The refill puts an album row where the header stood, and that row's span goes back to 1.
    grid.AddItem(QStringLiteral("a.jpg\tb.jpg\tc.jpg\td.jpg"));
    EXPECT_EQ(grid.columnSpan(0, 0), 1);
    fill();
    // Removing the header row moves the album row up to row 0, and it does not take over the band.
    grid.RemoveItem(0);
    EXPECT_EQ(grid.columnSpan(0, 0), 1);
}

// A skinned window styles every table inside it. Cells without colours of
// their own take the window's look (white text of the cue list stays
// legible), while colours the program gives the grid itself still show.
TEST(VSFlexGrid, ColoursSetByTheProgramWinOverTheWindowsStyleSheet)
{
    QWidget window;
    // The sheet styles every QTableView in the window, the grid included.
    window.setStyleSheet(
        QStringLiteral("QTableView { background: #0f1216; color: #e8ebf0; gridline-color: #3a414d; }"));
    window.resize(300, 200);
    // The grid is a child of the styled window, so it takes that window's sheet.
    auto *grid = new VSFlexGrid(&window);
    grid->setGeometry(window.rect());
    grid->setColCount(2);
    grid->AddItem(QString());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect cell = grid->visualRect(grid->model()->index(0, 0));
    // A point near the bottom left of the viewport, below the single row, shows the empty area of
    // the grid.
    const QPoint outside(5, grid->viewport()->height() - 5);
    const auto gridLineColours = [&](const QImage &image) {
        QSet<QRgb> colours;
        for (int x = cell.right() + 1; x <= cell.right() + 2; ++x)
            colours.insert(image.pixel(x, cell.center().y()));
        return colours;
    };

    QImage image = grid->viewport()->grab().toImage();
    // Neither the cell nor the empty area has a colour of its own, so both show the sheet's
    // background.
    EXPECT_EQ(image.pixelColor(cell.center()), QColor(0x0f, 0x12, 0x16));
    EXPECT_EQ(image.pixelColor(outside), QColor(0x0f, 0x12, 0x16));

    // Colours set by the program override the sheet: the empty area turns green and the grid line
    // turns red.
    grid->setGridColor(Qt::red);
    grid->setBackColorBkg(Qt::green);
    image = grid->viewport()->grab().toImage();
    // The two pixels just right of the cell's edge are sampled to find the grid line, which must
    // include red.
    EXPECT_EQ(image.pixelColor(outside), QColor(Qt::green));
    EXPECT_TRUE(gridLineColours(image).contains(QColor(Qt::red).rgb()));
}
