// The panel's grid, range computation, bus messages and tap tempo.
#include "beatfinder/BPMPanelModel.h"

#include <gtest/gtest.h>

namespace tvl::test {
namespace {

// One message seen on the bus: its name, type and all four values, so a test can check each field
// after the fact.
struct Sent {
    QString name;
    qint32 type;
    vbrt::Variant value, value1, value2, value3;
};

// Each test starts from default settings with a freshly filled grid. Time comes from the member
// `now`, which the tests move by hand, so tap intervals and timer ticks are exact.
class PanelModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every message the model puts on the bus is recorded in order; tests clear `sent` between
        // phases.
        QObject::connect(&bus, &TVLMessageBus::Message, [this](TVLMessage &m) {
            sent.push_back({m.MessageName, m.MessageType, m.MessageValue, m.MessageValue_1, m.MessageValue_2,
                            m.MessageValue_3});
        });
        // Tap tempo and the gauge timer read only this clock, so setting `now` before a call fixes
        // the time that call sees.
        model.setClock([this] { return now; });
        model.FillSettingsGrid();
    }
    QString value(const QString &key) const
    {
        const int row = model.FindRowByData(key);
        return row < 0 ? QString("<none>") : model.rows()[row].value;
    }
    void tapAt(qint64 ms)
    {
        now = ms;
        model.TapPressed();
    }

    BeatFinderSettings settings;
    TVLMessageBus bus;
    // Members are constructed in declaration order, so `settings` and `bus` exist before the model
    // that takes them by reference.
    BPMPanelModel model{settings, bus};
    std::vector<Sent> sent;
    qint64 now = 1000000;
};

TEST_F(PanelModel, GridRowsOnTheBeatFinderWindowAndElsewhere)
{
    QStringList keys;
    for (const PanelRow &r : model.rows())
        keys << r.key;
    EXPECT_EQ(keys, QStringList({"seek_from", "seek_max", "range", "filter", "manu_bpm"}));
    EXPECT_EQ(value("range"), "80 - 150 BPM");
    EXPECT_EQ(model.rows()[4].label, "Manuell BPM:");

    // With false as the third argument the grid has two more rows, the loop rows 4 and 5, which
    // push manu_bpm down to row 6.
    BPMPanelModel elsewhere(settings, bus, false);
    elsewhere.FillSettingsGrid();
    EXPECT_EQ(elsewhere.FindRowByData("manu_bpm"), 6);
    EXPECT_EQ(elsewhere.rows()[5].label, "Loopposition:");
    // The loop rows go straight into their settings; the others wait for ComputeRange.
    elsewhere.AfterEdit(5, 1, "Soundposition");
    elsewhere.AfterEdit(4, 1, "4 Takte");
    elsewhere.AfterEdit(2, 1, "60 - 110 BPM");
    EXPECT_EQ(settings.BPMPosition, "Soundposition");
    EXPECT_EQ(settings.BPMTakte, "4 Takte");
    EXPECT_EQ(settings.BPMRange, "80 - 150 BPM");
}

TEST_F(PanelModel, EditsOnlyValueCellsOfSettingRows)
{
    // A found tempo becomes row 5, after the five setting rows.
    model.BPMDetected("128 ( 12 Steps )");
    EXPECT_EQ(model.BeforeEdit(0, 0), std::nullopt);
    EXPECT_EQ(model.BeforeEdit(4, 1), std::nullopt); // manu_bpm
    EXPECT_EQ(model.BeforeEdit(5, 1), std::nullopt); // a found tempo
    // An editable cell answers its choices joined by "|". Column 0, manu_bpm and found tempos
    // answer nullopt.
    EXPECT_EQ(model.BeforeEdit(1, 1), std::optional<QString>("10 %|25 %|50 %|75 %|100 %"));
    EXPECT_EQ(model.BeforeEdit(0, 1), std::optional<QString>("Dateianfang|Positionszeiger|Dateimitte"));
}

TEST_F(PanelModel, ComputeRangeTakesTheGridIntoTheSettings)
{
    model.AfterEdit(model.FindRowByData("range"), 1, "120 - 230 BPM");
    model.AfterEdit(model.FindRowByData("filter"), 1, "1000 Hz");
    model.AfterEdit(model.FindRowByData("seek_from"), 1, "Dateimitte");
    // These two found tempos add rows that ComputeRange removes again, which brings the grid back
    // to 5 rows.
    model.BPMDetected("128 ( 2 Steps )");
    model.BPMDetected("64 ( 1 Steps )");
    model.ComputeRange();
    EXPECT_EQ(model.lBPMvon, 120);
    EXPECT_EQ(model.lBPMbis, 230);
    EXPECT_EQ(model.lBPMFilter, 1000);
    EXPECT_EQ(settings.BPMSeekFrom, "Dateimitte");
    EXPECT_EQ(model.FindRowByData("bpm_detected"), -1);
    EXPECT_EQ(model.rows().size(), 5);

    // A range without " - ": texts and filter taken, bounds and found tempos kept.
    model.AfterEdit(model.FindRowByData("range"), 1, "100");
    model.AfterEdit(model.FindRowByData("filter"), 1, "250 Hz");
    model.BPMDetected("99 ( 3 Steps )");
    model.ComputeRange();
    EXPECT_EQ(settings.BPMRange, "100");
    EXPECT_EQ(model.lBPMFilter, 250);
    EXPECT_EQ(model.lBPMvon, 120);
    EXPECT_EQ(model.lBPMbis, 230);
    EXPECT_EQ(model.FindRowByData("bpm_detected"), 5);
}

TEST_F(PanelModel, SkinButtonsAndRowClicksBecomeBusMessages)
{
    model.AfterEdit(model.FindRowByData("range"), 1, "90 - 160 BPM");
    // Names arrive lowercased. The analyse button carries the edited bounds 90 and 160 as its
    // first two values.
    model.SkinButtonClick("Button.BPM");
    model.SkinButtonClick("button.Play");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "button.bpm");
    EXPECT_EQ(sent[0].value, vbrt::Variant(90));
    EXPECT_EQ(sent[0].value1, vbrt::Variant(160));
    EXPECT_EQ(sent[0].value2, vbrt::Variant(500));
    EXPECT_EQ(sent[1].name, "button.play");
    EXPECT_EQ(sent[1].value, vbrt::Variant(90)); // a plain button keeps the earlier values

    sent.clear();
    model.BPMDetected("128 ( 12 Steps )");
    // The tempo is read from the row text, so "128 ( 12 Steps )" sends 128.0 with message type 200
    // and the other values null.
    model.RowClick(5);                               // a found tempo
    model.RowClick(model.FindRowByData("manu_bpm")); // empty: sends 0
    model.RowClick(model.FindRowByData("range"));    // not a tempo row: nothing
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "bpm_set_current_bpm");
    EXPECT_EQ(sent[0].type, 200);
    EXPECT_EQ(sent[0].value, vbrt::Variant(128.0));
    EXPECT_TRUE(sent[0].value1.isNull());
    EXPECT_TRUE(sent[0].value3.isNull());
    EXPECT_EQ(sent[1].value, vbrt::Variant(0.0));
}

TEST_F(PanelModel, TapTempoFromThePresses)
{
    struct Case {
        std::vector<qint64> presses;
        const char *text;
    };
    // The text is the rounded tempo from the mean gap between presses, followed by the number of
    // gaps. For example, a 700 ms gap gives 60000/700 = 85.7, which rounds to 86.
    const Case cases[] = {
        {{0, 500}, ""}, // two presses give no tempo yet
        {{0, 500, 1000}, "120 ( 2 Steps )"},
        {{0, 500, 1000, 1500}, "120 ( 3 Steps )"},
        {{0, 700, 1400}, "86 ( 2 Steps )"},
        {{0, 500, 3000, 3600, 4200}, "100 ( 2 Steps )"}, // a pause over 2 s starts a new series
    };
    for (const Case &c : cases) {
        model.FillSettingsGrid();
        // Each case starts 100 s past the clock, so its first press cannot join the previous
        // case's series.
        const qint64 base = now + 100000;
        for (qint64 p : c.presses)
            tapAt(base + p);
        EXPECT_EQ(value("manu_bpm"), QString::fromUtf8(c.text)) << c.text;
        EXPECT_TRUE(model.Timer1Enabled());
    }
}

TEST_F(PanelModel, GaugeFallsAndTheTimerCommitsTheTempo)
{
    const int row = model.FindRowByData("manu_bpm");
    const qint64 base = now;
    // Gaps of 619 ms give 60000/619 = 96.9, which rounds to 97.
    for (qint64 p : {0, 619, 1238})
        tapAt(base + p);
    EXPECT_EQ(value("manu_bpm"), "97 ( 2 Steps )");
    EXPECT_EQ(model.rows()[row].fillPercent, 100);
    const qint64 last = base + 1238;
    struct Tick {
        qint64 since;
        int fill;
        bool running;
    };
    // These are measured from the last press. The gauge shows 100 up to 989 ms, 50 from 990 ms and
    // 0 at 2010 ms. At 2011 ms the timer stops and sends the tempo once.
    for (const Tick t :
         {Tick{989, 100, true}, Tick{990, 50, true}, Tick{2010, 0, true}, Tick{2011, 0, false}}) {
        now = last + t.since;
        model.Timer1_Timer();
        EXPECT_EQ(model.rows()[row].fillPercent, t.fill) << t.since;
        EXPECT_EQ(model.Timer1Enabled(), t.running) << t.since;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "bpm_set_current_bpm");
    EXPECT_EQ(sent[0].value, vbrt::Variant(97));

    // A short series commits the tempo the row still shows; an empty row sends nothing.
    sent.clear();
    // A press 5 s later starts a new series of one press, which gives no tempo. The timer still
    // commits the 97 the row shows.
    tapAt(now + 5000);
    now += 2011;
    model.Timer1_Timer();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, vbrt::Variant(97));
    sent.clear();
    // Refilling the grid empties manu_bpm, so the same lone press then commits nothing.
    model.FillSettingsGrid();
    tapAt(now + 5000);
    now += 2011;
    model.Timer1_Timer();
    EXPECT_TRUE(sent.empty());
}

TEST_F(PanelModel, ProgressFillsTheSeekMaxRow)
{
    // The progress value goes straight into the seek_max row's gauge as a percent.
    model.BPMFilePos(42);
    EXPECT_EQ(model.rows()[model.FindRowByData("seek_max")].fillPercent, 42);
}

} // namespace
} // namespace tvl::test
