#pragma once
// The beat finder panel without its widgets: the settings grid (label,
// value and key per row), the search range and filter taken from it, the
// list of found tempos, the progress bar, and tap tempo. The panel widget
// shows the rows and forwards clicks, edits and presses here; what the panel
// asks of its window travels as messages on the program's bus.
//
// Grid rows, found by key: "seek_from", "seek_max", "range", "filter",
// ("loop" and "looppos" only on a parent other than the beat finder window),
// "manu_bpm" (the tapped tempo), then one "bpm_detected" row per found tempo.
#include "beatfinder/PulsemeterProgram.h"
#include "foundation/TVLMessage.h"
#include "foundation/TVLMessageBus.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace tvl {

struct PanelRow {
    QString label; // column 0
    QString value; // column 1
    QString key;
    int fillPercent = -1; // the value cell's fill bar; -1 none
};

class BPMPanelModel : public QObject {
    Q_OBJECT
public:
    // onBeatFinderWindow: the panel sits on the beat finder's own window,
    // which keeps the loop rows out of the grid.
    BPMPanelModel(BeatFinderSettings &settings, TVLMessageBus &bus, bool onBeatFinderWindow = true,
                  QObject *parent = nullptr);

    qint32 lBPMvon = 80;     // lowest tempo the analysis searches
    qint32 lBPMbis = 150;    // highest tempo the analysis searches
    qint32 lBPMFilter = 500; // filter frequency of the analysis in Hz
    qint32 lBPMTakte = 0;    // bar count; never written

    const QList<PanelRow> &rows() const { return m_rows; }
    // The first row with that key; -1 when none has it.
    int FindRowByData(const QString &key) const;

    // Rebuilds the grid from the settings texts (drops found and tapped tempos).
    void FillSettingsGrid();
    // Settings texts from the grid, the numeric range and filter from them,
    // and the found tempos removed. A range text without " - " keeps the
    // earlier bounds and the found tempos.
    void ComputeRange();
    // Appends a found tempo row.
    void BPMDetected(const QString &sBPM);
    // The analysis progress in percent, as the "seek_max" row's fill bar.
    void BPMFilePos(qint32 lFilePos);

    // Before a cell is edited: the choices for it, joined by "|", or nullopt
    // when the edit is refused.
    std::optional<QString> BeforeEdit(int row, int col) const;
    // After the user chose a value: the cell holds text.
    void AfterEdit(int row, int col, const QString &text);

    // Inputs forwarded by the panel widget.
    void TapPressed();                         // the "BPM - Trigger" button
    void Timer1_Timer();                       // Timer1: tap gauge and commit
    void RowClick(int row);                    // click or double click on a row
    void SkinButtonClick(const QString &name); // a skin button of the panel's top area

    bool Timer1Enabled() const { return m_timer1.isActive(); }
    // Test seam: the millisecond clock of the tap tempo.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

signals:
    void gridReset();         // rows were added or removed
    void rowChanged(int row); // one row's value or fill bar changed

private:
    QString GetSettingValue(const QString &key) const;
    void CommitManualBPM();
    void setFill(int row, int percent);
    void sendTempo(const vbrt::Variant &value);

    BeatFinderSettings &m_settings;
    TVLMessageBus &m_bus;
    bool m_onBeatFinderWindow;
    QList<PanelRow> m_rows;
    TVLMessage m_message;
    // Timer1: every 50 ms while a tap series runs.
    QTimer m_timer1;
    std::function<qint64()> m_clock;
    std::optional<qint64> m_lastTap;
    qint64 m_seriesStart = 0;
    qint32 m_steps = 0;
    int m_gaugeLevel = 0;
};

} // namespace tvl
