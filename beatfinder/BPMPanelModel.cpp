/*
 * Keeps the panel's state as a list of rows, each found by its key, and turns grid edits, clicks
 * and taps into bus messages for the window. ComputeRange reads the grid back into the settings
 * and into the numeric range and filter the analysis uses; found tempos append "bpm_detected" rows
 * and tap tempo fills the "manu_bpm" row. Tap tempo rests on a millisecond clock, replaceable
 * through setClock, and on Timer1, which drains the row's gauge and commits the tapped tempo once
 * taps stop for two seconds.
 */
#include "beatfinder/BPMPanelModel.h"

#include "platform/vbrt/Conversion.h"

#include <QElapsedTimer>

#include <exception>

namespace tvl {

namespace {

const QString kManualKey = QStringLiteral("manu_bpm");
const QString kDetectedKey = QStringLiteral("bpm_detected");
const QString kSetTempo = QStringLiteral("bpm_set_current_bpm");
// The analysis takes its tempos and its filter as 16-bit numbers.
constexpr qint32 kLargestAnalysisNumber = 32767;

// The choices of each editable row, as the grid takes them.
QString choicesFor(const QString &key)
{
    // Keys without an entry, the tapped and found tempo rows among them, get an empty text, which
    // BeforeEdit turns into a refused edit.
    if (key == QLatin1String("seek_from"))
        return QStringLiteral("Dateianfang|Positionszeiger|Dateimitte");
    if (key == QLatin1String("seek_max"))
        return QStringLiteral("10 %|25 %|50 %|75 %|100 %");
    if (key == QLatin1String("range"))
        return QStringLiteral("60 - 110 BPM|70 - 130 BPM|80 - 150 BPM|90 - 160 BPM|100 - 190 BPM|"
                              "110 - 210 BPM|120 - 230 BPM");
    if (key == QLatin1String("filter"))
        return QStringLiteral("150 Hz|250 Hz|500 Hz|750 Hz|1000 Hz");
    if (key == QLatin1String("loop"))
        return QStringLiteral("4 Takte|8 Takte|16 Takte|32 Takte");
    if (key == QLatin1String("looppos"))
        return QStringLiteral("Startposition|Stopposition|Soundposition");
    return QString();
}

qint64 systemClock()
{
    // One timer for the whole program, started on the first call; every model measures from that
    // same start.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

} // namespace

BPMPanelModel::BPMPanelModel(BeatFinderSettings &settings, TVLMessageBus &bus, bool onBeatFinderWindow,
                             QObject *parent)
    : QObject(parent), m_settings(settings), m_bus(bus), m_onBeatFinderWindow(onBeatFinderWindow),
      m_clock(systemClock)
{
    m_message.MessageSender = QStringLiteral("BPMPanel");
    m_timer1.setInterval(50);
    connect(&m_timer1, &QTimer::timeout, this, &BPMPanelModel::Timer1_Timer);
}

// Linear search; with a repeated key the first row wins.
int BPMPanelModel::FindRowByData(const QString &key) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key == key)
            return i;
    return -1;
}

QString BPMPanelModel::GetSettingValue(const QString &key) const
{
    const int row = FindRowByData(key);
    return row < 0 ? QString() : m_rows[row].value;
}

void BPMPanelModel::FillSettingsGrid()
{
    // Replacing the list drops found and tapped tempos; the manual row is last at this point.
    m_rows = {
        {QStringLiteral("BPM - Seek From:"), m_settings.BPMSeekFrom, QStringLiteral("seek_from")},
        {QStringLiteral("BPM - Seek Max:"), m_settings.BPMSeekMax, QStringLiteral("seek_max")},
        {QStringLiteral("BPM - Range:"), m_settings.BPMRange, QStringLiteral("range")},
        {QStringLiteral("Audio - Filter:"), m_settings.BPMFilter, QStringLiteral("filter")},
    };
    if (!m_onBeatFinderWindow) {
        m_rows.append({QStringLiteral("Loop:"), m_settings.BPMTakte, QStringLiteral("loop")});
        m_rows.append({QStringLiteral("Loopposition:"), m_settings.BPMPosition, QStringLiteral("looppos")});
    }
    m_rows.append({QStringLiteral("Manuell BPM:"), QString(), kManualKey});
    emit gridReset();
}

void BPMPanelModel::ComputeRange()
{
    m_settings.BPMRange = GetSettingValue(QStringLiteral("range"));
    m_settings.BPMFilter = GetSettingValue(QStringLiteral("filter"));
    m_settings.BPMSeekFrom = GetSettingValue(QStringLiteral("seek_from"));
    m_settings.BPMSeekMax = GetSettingValue(QStringLiteral("seek_max"));
    // A number the analysis cannot take (negative, beyond its 16 bits) keeps
    // what was taken before; a range without " - " ends the computation
    // quietly. So no stored text can stop an analysis, automatic runs
    // included.
    lBPMFilter = vbrt::SettingLong(vbrt::Val(m_settings.BPMFilter), lBPMFilter, 0, kLargestAnalysisNumber);
    const QStringList parts = m_settings.BPMRange.split(QStringLiteral(" - "));
    if (parts.size() < 2)
        return;
    lBPMbis = vbrt::SettingLong(vbrt::Val(parts[1]), lBPMbis, 0, kLargestAnalysisNumber);
    lBPMvon = vbrt::SettingLong(vbrt::Val(parts[0]), lBPMvon, 0, kLargestAnalysisNumber);
    // Found rows sit after the manual row, so each is past index 1; every removal searches again
    // from the start.
    bool removed = false;
    for (int row; (row = FindRowByData(kDetectedKey)) > 1;) {
        m_rows.removeAt(row);
        removed = true;
    }
    if (removed)
        emit gridReset();
}

void BPMPanelModel::BPMDetected(const QString &sBPM)
{
    m_rows.append({QStringLiteral("BPM detected:"), sBPM, kDetectedKey});
    emit gridReset();
}

void BPMPanelModel::setFill(int row, int percent)
{
    m_rows[row].fillPercent = percent;
    emit rowChanged(row);
}

void BPMPanelModel::BPMFilePos(qint32 lFilePos)
{
    const int row = FindRowByData(QStringLiteral("seek_max"));
    if (row >= 0)
        setFill(row, lFilePos);
}

// Only column 1 of an existing row with a choice list can be edited.
std::optional<QString> BPMPanelModel::BeforeEdit(int row, int col) const
{
    if (col != 1 || row < 0 || row >= m_rows.size())
        return std::nullopt;
    const QString choices = choicesFor(m_rows[row].key);
    if (choices.isEmpty())
        return std::nullopt;
    return choices;
}

void BPMPanelModel::AfterEdit(int row, int col, const QString &text)
{
    if (row < 0 || row >= m_rows.size() || col != 1)
        return;
    m_rows[row].value = text;
    // Range, filter and seek are taken by ComputeRange; the loop settings
    // have no other way into the settings.
    if (m_rows[row].key == QLatin1String("looppos"))
        m_settings.BPMPosition = text;
    else if (m_rows[row].key == QLatin1String("loop"))
        m_settings.BPMTakte = text;
    emit rowChanged(row);
}

// Example: presses at 0, 500 and 1000 ms: the first starts a series at steps 0, the second makes
// steps 1 and shows nothing, the third gives interval 1000 / 2 = 500 and tempo 60000 / 500 = 120,
// shown as "120 ( 2 Steps )".
void BPMPanelModel::TapPressed()
{
    const qint64 now = m_clock();
    // A pause of over 2000 ms since the last press starts a new series, with the gauge full and
    // Timer1 running.
    if (!m_lastTap || *m_lastTap < now - 2000) {
        m_steps = -1;
        m_seriesStart = m_clock();
        m_timer1.start();
        const int row = FindRowByData(kManualKey);
        if (row > 0)
            setFill(row, 100);
    }
    const qint64 t = m_clock();
    m_lastTap = t;
    ++m_steps;
    if (m_steps <= 1)
        return;
    const int row = FindRowByData(kManualKey);
    if (row <= 0)
        return;
    // An overflowing conversion leaves the row unchanged.
    try {
        const qint32 interval = vbrt::CLng(double(t - m_seriesStart) / m_steps);
        if (interval <= 0)
            return; // presses within one millisecond give no tempo
        const qint32 tempo = vbrt::CLng(60000.0 / interval);
        m_rows[row].value = QString::number(tempo) + QStringLiteral(" ( ") + QString::number(m_steps) +
                            QStringLiteral(" Steps )");
        emit rowChanged(row);
    } catch (const std::exception &) {
    }
}

// Gauge level is (2000 - ms since the last tap) / 20, rounded: 0 ms gives 100, 1000 ms gives 50,
// and anything above 50 shows full, so the bar stays full about a second and then falls. At 2100
// ms the level is -5: the timer stops and the tapped tempo is committed.
void BPMPanelModel::Timer1_Timer()
{
    const int row = FindRowByData(kManualKey);
    const qint64 since = m_clock() - m_lastTap.value_or(0);
    int level = int(vbrt::roundHalfEven(double(2000 - since) / 20.0));
    if (level > 50)
        level = 100;
    if (level < 0) {
        m_timer1.stop();
        CommitManualBPM();
        level = 0;
    }
    // Only a changed level reaches the panel.
    if (level != m_gaugeLevel && row > 0) {
        m_gaugeLevel = level;
        setFill(row, level);
    }
}

// The name "bpm_set_current_bpm" is what the window's bus handler takes as a new tempo for
// ApplyBPM.
void BPMPanelModel::sendTempo(const vbrt::Variant &value)
{
    m_message.ClearValue();
    m_message.MessageName = kSetTempo;
    m_message.MessageType = 200;
    m_message.MessageValue = value;
    m_bus.SendBusMessage(m_message);
}

// Val reads "120 ( 2 Steps )" as 120; a zero, negative or overflowing tempo sends nothing.
void BPMPanelModel::CommitManualBPM()
{
    const int row = FindRowByData(kManualKey);
    if (row <= 0)
        return;
    qint32 tempo = 0;
    try {
        tempo = vbrt::CLng(vbrt::Val(m_rows[row].value));
    } catch (const std::exception &) {
        return;
    }
    if (tempo <= 0)
        return;
    sendTempo(vbrt::Variant(tempo));
}

// Row 0 and rows other than tapped or found tempos are ignored; the value's leading number is
// sent.
void BPMPanelModel::RowClick(int row)
{
    if (row <= 0 || row >= m_rows.size())
        return;
    if (m_rows[row].key != kManualKey && m_rows[row].key != kDetectedKey)
        return;
    sendTempo(vbrt::Variant(vbrt::Val(m_rows[row].value)));
}

// For "button.bpm" the range is recomputed first and its three numbers travel in the message;
// every name goes out lower-cased, and values of an earlier message stay in the reused m_message.
void BPMPanelModel::SkinButtonClick(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("button.bpm")) {
        ComputeRange();
        m_message.MessageValue = lBPMvon;
        m_message.MessageValue_1 = lBPMbis;
        m_message.MessageValue_2 = lBPMFilter;
    }
    m_message.MessageName = lower;
    m_bus.SendBusMessage(m_message);
}

} // namespace tvl
