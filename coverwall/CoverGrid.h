#pragma once
// The cover grid without a window: one header row per first letter of the
// album or artist name, then the group's album rows with one cover per
// column. A fill reads the station database one letter group per step and
// yields to the event loop between steps, so the window stays live; a fill
// requested while one runs stops the running one at its next step and starts
// once more. The window mirrors the rows as they are appended.
#include "coverwall/CoverItems.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tvl {

class ProgramContext;

struct CoverGridRow {
    bool header = false;
    QString text;     // the group text of a header row
    int heightPixels; // 22 for a header, the row height for album rows
};

class CoverGrid : public QObject {
    Q_OBJECT
public:
    static constexpr int HeaderRowHeight = 22;

    CoverGrid(ProgramContext &context, CoverItems &items, QObject *parent = nullptr);
    ~CoverGrid() override;

    // Sizes the next fill lays out with, in pixels.
    void setColWidth(int pixels) { m_colWidth = qMax(1, pixels); }
    void setRowHeight(int pixels) { m_rowHeight = qMax(1, pixels); }
    void setGridWidth(int pixels) { m_gridWidth = pixels; }
    int colWidth() const { return m_colWidth; }

    // Rebuilds when the column count changed or bForce is set. The first
    // group query runs at once; the letter groups follow step by step.
    void FillGrid(bool bForce);
    bool isFilling() const { return bool(m_run); }
    // Column count of the last fill; 0 before the first, -1 after a stopped one.
    int lLastColCount() const { return m_lastColCount; }
    int colCount() const { return m_cols; }
    // Columns the current width gives (at least one).
    int columnsForWidth() const;

    const std::vector<CoverGridRow> &rows() const { return m_rows; }
    // The picture file name of a cover cell; empty for headers and empty cells.
    QString cellText(int row, int col) const;

    // Program value "sort" ("interpret" unless set).
    static QString sortSetting();

signals:
    // Every row is gone; the grid has cols columns from now on.
    void gridCleared(int cols);
    // Rows first..last were appended (rows() holds them).
    void rowsAppended(int first, int last);
    void fillFinished();
    // The station database could not be read; the grid stays as far as it got.
    void fillFailed(const QString &message);

private:
    struct Run;
    void startFill(bool bForce);
    void step();
    void appendGroup(const QString &letter, const QString &minValue, const QString &maxValue);
    void finish();
    void scheduleStep();
    // Why the station database could not be read, for the window.
    QString databaseFailure(const std::exception &e) const;

    ProgramContext &m_context;
    CoverItems &m_items;
    std::unique_ptr<Run> m_run;
    std::vector<CoverGridRow> m_rows;
    std::vector<std::vector<QString>> m_cellTexts; // per row; empty for headers
    int m_colWidth = 160;
    int m_rowHeight = 160;
    int m_gridWidth = 0;
    int m_cols = 0;
    int m_lastColCount = 0;
    bool m_restart = false;
    bool m_restartForce = false;
};

} // namespace tvl
