#pragma once
// The cue-point list without its window: the rows of the track's cue
// points (hot key, time, type), the requests its toolbar and double clicks
// raise to the editor window, the properties dialog for a row, and unique
// hot keys 1 to 5. After every toolbar click the collection is stored.
#include "library/CuePointAll.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

namespace tvl {

class TVLMessageBus;
class TVLMessage;

// The modal properties dialog, answered by the form or a test.
class CuePointDialog {
public:
    virtual ~CuePointDialog() = default;
    virtual void editCuePoint(CuePoint &cue) = 0;
};

struct CuePointRow {
    QString key;  // hot key, empty for none
    QString time; // start, or start "-" stop
    QString type;
    QColor colour;   // text colour of the time and type; invalid: the grid's own
    QString rowData; // the cue point's Name
};

class CuePointsModel : public QObject {
    Q_OBJECT
public:
    CuePointsModel(TVLMessageBus &bus, QObject *parent = nullptr);

    CuePointAll cCuePoinsAll;

    const QList<CuePointRow> &rows() const { return m_rows; }
    int CurrentRow() const { return m_currentRow; }
    void setCurrentRow(int row) { m_currentRow = row; }
    int FindRowByData(const QString &name) const;

    void AddCuepoint(const CuePointPtr &cue);
    void UpdataCuepointTime(const CuePointPtr &cue);
    void DeletCuepoint(const CuePointPtr &cue);
    void ClearCueponts();
    void CuePointsView();

    // The toolbar's button (its key, any case): raises the request, then
    // stores the collection.
    void toolbarClick(const QString &key);
    void doubleClick();
    // True when the row's type may not be edited (the edit is cancelled).
    bool editRequest(int row);
    // The properties dialog for the row; a changed cue point's row is
    // refreshed and its hot key taken from any other cue point.
    void cellButtonClick(int row, CuePointDialog &dialog);
    void ClearDuplicateKey(const CuePoint &cue);

    static QString timeText(const CuePoint &cue, bool startOnlyForPlayFrom);

signals:
    // A request to the editor window; it may replace the cue point.
    void CuePointMessage(const QString &sMessage, tvl::CuePointPtr &ccPoint);
    // The bus asked for the toolbar ("create.toolbar").
    void createToolbar();
    void rowsChanged();

private:
    CuePointPtr currentCue() const;
    void onBus(TVLMessage &message);

    TVLMessageBus &m_bus;
    QList<CuePointRow> m_rows;
    int m_currentRow = -1;
};

} // namespace tvl
