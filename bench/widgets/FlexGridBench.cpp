// Filling the flex grid with 5,000 rows as the lists fill it (tab-separated
// text, a row value, a coloured cell), on a shown grid, and scrolling through
// it page by page with every page painted.
#include "platform/widgets/VSFlexGrid.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QScrollBar>
#include <benchmark/benchmark.h>

using namespace tvl::widgets;

namespace {

constexpr int kRows = 5000;

void fill(VSFlexGrid &grid)
{
    grid.setRowCount(0);
    grid.setColCount(3);
    for (int r = 0; r < kRows; ++r) {
        grid.AddItem(QStringLiteral("%1\t%2:%3.00\tPlayFromTo")
                         .arg(r % 6)
                         .arg(r / 60)
                         .arg(r % 60, 2, 10, QLatin1Char('0')));
        grid.setRowData(r, QStringLiteral("Cue-%1").arg(r));
        grid.setCell(CellSetting::ForeColor, r, 1, r, 2, QColor(172, 172, 172));
    }
    grid.AutoSizeCol(0);
    grid.AutoSizeCol(1);
    grid.AutoSizeCol(2);
}

void BM_FillFlexGrid(benchmark::State &state)
{
    VSFlexGrid grid;
    grid.resize(480, 360);
    grid.show();
    QApplication::processEvents();
    for (auto _ : state) {
        fill(grid);
        QApplication::processEvents(); // the view lays the rows out
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FillFlexGrid)->Unit(benchmark::kMillisecond);

// One iteration: the next page becomes the top of the view and is painted.
void BM_ScrollFlexGrid(benchmark::State &state)
{
    VSFlexGrid grid;
    grid.resize(480, 360);
    grid.show();
    fill(grid);
    QApplication::processEvents();
    const int page = grid.rowAt(grid.viewport()->height() - 1) + 1;
    int top = 0;
    for (auto _ : state) {
        top = top + page < kRows ? top + page : 0;
        grid.setViewRow(top);
        grid.viewport()->repaint();
    }
    state.counters["rows_per_page"] = page;
}
BENCHMARK(BM_ScrollFlexGrid)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tvl::test::isolateEnvironment();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
