// The monitor panel's logic: hand-over, waveform computed through the player
// control and cached, late results of a track left behind, the reopen limit,
// markers, commands, tempo votes and playback on the null device.
#include "platform/jet/Jet.h"
#include "platform/vbrt/Conversion.h"
#include "tests/cueeditor/PanelFixture.h"
#include "tests/support/NotAFile.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WarningLog.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <functional>
#include <vector>

using namespace tvl;
using tvl::test::PanelTest;
using tvl::test::waitUntil;

TEST_F(PanelTest, AComputedWaveformIsCachedAndShownFromTheCacheNextTime)
{
    const QString fid = station->addTrack("Fixture", "Tempo", {{"Normalize", 0}});
    const QString file = track("tempo100-140.mp3");
    auto panel = makePanel();
    CuesmithInterface r = record(file, fid, 10, 0);
    ASSERT_TRUE(handOver(*panel, r));
    const qint32 frames = panel->GXMPlay1().FrameCount();
    ASSERT_GT(frames, 200);
    EXPECT_EQ(r.lStopFrame, frames); // 0 meant the end of the track
    EXPECT_EQ(panel->ViewSample1().SoundStopPos(), frames);
    EXPECT_EQ(panel->ViewSample1().framesTotal(), frames + 100);
    EXPECT_GT(panel->Normalize, 0);
    EXPECT_FALSE(panel->holdPosition());
    EXPECT_EQ(imageRows(fid), 1);
    jet::Database db(station->path());
    EXPECT_EQ(db.OpenRecordset("select Normalize from db_all where fid = ?", {fid}).Fields(0).AsLong(),
              panel->Normalize);
    EXPECT_EQ(skin.texts.value("Display.Positions.Stop"), SamplePanelModel::frameTime(frames));

    // A fresh panel finds the picture in the cache and computes nothing.
    auto again = makePanel();
    QSignalSpy computing(&again->GXMPlay1(), &gxmplay::GXMPlay3::WaveformEvent);
    CuesmithInterface r2 = record(file, fid, 10, 100);
    ASSERT_TRUE(handOver(*again, r2));
    EXPECT_EQ(computing.count(), 0);
    EXPECT_EQ(again->ViewSample1().framesTotal(), frames + 100);
    EXPECT_EQ(again->Normalize, panel->Normalize);
    EXPECT_EQ(imageRows(fid), 1);
}

TEST_F(PanelTest, ASecondHandOverDuringAComputationKeepsTheResultsApart)
{
    const QString fidA = station->addTrack("A", "Long", {{"Normalize", 0}});
    const QString fidB = station->addTrack("B", "Short", {{"Normalize", 0}});
    auto panel = makePanel();
    CuesmithInterface r = record(track("tempo100-140.mp3"), fidA);
    QSignalSpy shown(panel.get(), &SamplePanelModel::imageShown);
    panel->SetCuesmithInterface(r);
    ASSERT_TRUE(waitUntil([&] { return panel->computing(); }, 10000));
    // The editor loads the next track into the same record.
    r = record(track("cbr44.mp3"), fidB);
    panel->SetCuesmithInterface(r);
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0 && !panel->computing(); }, 20000));
    const qint32 framesB = panel->GXMPlay1().FrameCount();
    EXPECT_EQ(panel->ViewSample1().framesTotal(), framesB + 100);
    EXPECT_EQ(imageRows(fidA), 0); // the first computation was dropped, never stored under B
    ASSERT_EQ(imageRows(fidB), 1);
    jet::Database db(dataDir + "/cueimage.mdb");
    EXPECT_EQ(db.OpenRecordset("select Frames from db_image where fid = ?", {fidB}).Fields(0).AsLong(),
              framesB);

    // A late event of a computation no longer running changes nothing.
    const qint32 level = panel->Normalize;
    emit panel->GXMPlay1().WaveformEvent(4, level + 1000);
    EXPECT_EQ(panel->Normalize, level);
    EXPECT_EQ(panel->imageCache().cMSS.MaxLevel, level);
}

TEST_F(PanelTest, AFailingComputationReopensAtMostThreeTimes)
{
    QDir().mkpath(dataDir + "/imagetmp.img"); // the picture files cannot be written
    auto panel = makePanel();
    CuesmithInterface r = record(track("cbr44.mp3"), "5005");
    QSignalSpy shown(panel.get(), &SamplePanelModel::imageShown);
    panel->SetCuesmithInterface(r);
    ASSERT_TRUE(waitUntil([&] { return panel->reopenCount() == SamplePanelModel::kMaxReopen + 1; }, 20000));
    // A reopen would have posted its open report by now: once a marker posted
    // behind it has come through, that report has been handled too.
    bool markerHandled = false;
    QMetaObject::invokeMethod(
        panel.get(), [&] { markerHandled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return markerHandled; }, 10000));
    EXPECT_FALSE(panel->computing());
    EXPECT_EQ(panel->reopenCount(), SamplePanelModel::kMaxReopen + 1);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_TRUE(panel->holdPosition()); // the views stay blank
    EXPECT_EQ(panel->ViewSample1().framesTotal(), 200);
}

// A picture file the waveform cannot be written into is the cause said, once,
// with its name and what it is; the good track is never blamed.
TEST_F(PanelTest, APictureFileThatIsNoFileIsNamedNotTheTrack)
{
    for (const char *name : {"/imagetmp.img", "/imagetmp.opt"}) {
        for (const test::NotAFile &shape : test::notAFile()) {
            SCOPED_TRACE(std::string(shape.label) + " at " + name);
            const QString picture = dataDir + name;
            QFile::remove(dataDir + "/imagetmp.img");
            QFile::remove(dataDir + "/imagetmp.opt");
            QDir(picture).removeRecursively();
            ASSERT_TRUE(shape.make(picture));
            test::WarningLog warnings;
            auto panel = makePanel();
            const QString file = track("cbr44.mp3");
            CuesmithInterface r = record(file, "7007");
            panel->SetCuesmithInterface(r);
            ASSERT_TRUE(
                waitUntil([&] { return panel->reopenCount() == SamplePanelModel::kMaxReopen + 1; }, 20000));
            ASSERT_TRUE(waitUntil([&] { return !warnings.lines().filter("Wellenform").isEmpty(); }, 10000));
            const QStringList said = warnings.lines().filter("Wellenform");
            ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
            EXPECT_TRUE(said[0].contains(picture + ": ")) << said[0].toStdString();
            EXPECT_TRUE(said[0].contains(shape.said)) << said[0].toStdString();
            EXPECT_FALSE(said[0].contains(file)) << said[0].toStdString();
            EXPECT_TRUE(warnings.lines().filter(file).isEmpty()) << warnings.lines().join('\n').toStdString();
            // The views, where the person looks, say it too.
            for (ViewSampleModel *view : {&panel->ViewSample1(), &panel->ViewSample2()})
                EXPECT_TRUE(view->notice().contains(picture + ": ")) << view->notice().toStdString();
            panel.reset();
            QDir(picture).removeRecursively();
            QFile::remove(picture);
        }
    }
}

// A track that gives no audio (missing, a pipe, a folder, a device, a link
// in a loop, junk, empty) leaves the views without a picture: they say, in
// German, which file and why, and so does the warning; the next track that
// opens clears it. The markers go on as handed over.
TEST_F(PanelTest, ATrackThatGivesNoAudioIsNamedInTheViews)
{
    struct Shape {
        const char *label;
        std::function<bool(const QString &)> make;
        QString said;
    };
    std::vector<Shape> shapes{
        {"missing", [](const QString &) { return true; }, "nicht vorhanden"},
        {"a link in a loop", [](const QString &p) { return QFile::link(p, p); }, "Schleife"},
        {"junk",
         [](const QString &p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.write(QByteArray(4096, '\x07')) == 4096;
         },
         "Keine MP3-Audiodaten in der Datei (4.096 Bytes)"},
        {"empty",
         [](const QString &p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly);
         },
         "Datei ist leer"},
    };
    for (const test::NotAFile &shape : test::notAFile())
        shapes.push_back({shape.label, shape.make, shape.said});
    auto panel = makePanel();
    int n = 0;
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.label);
        // A file of its own each: the track shown now is not opened again.
        const QString file = dataDir + QStringLiteral("/music/no-audio-%1.mp3").arg(++n);
        QDir().mkpath(dataDir + "/music");
        QFile::remove(file);
        QDir(file).removeRecursively();
        ASSERT_TRUE(shape.make(file));
        test::WarningLog warnings;
        CuesmithInterface r = record(file, "6006", 10, 90);
        panel->SetCuesmithInterface(r);
        for (ViewSampleModel *view : {&panel->ViewSample1(), &panel->ViewSample2()}) {
            EXPECT_TRUE(view->notice().contains("Die Titeldatei " + file + " kann nicht gezeigt werden"))
                << view->notice().toStdString();
            EXPECT_TRUE(view->notice().contains(shape.said)) << view->notice().toStdString();
        }
        EXPECT_EQ(warnings.lines().filter(file).size(), 1) << warnings.lines().join('\n').toStdString();
        EXPECT_EQ(panel->ViewSample1().SoundStartPos(), 10);
        QFile::remove(file);
        QDir(file).removeRecursively();
    }
    // A track that opens: the views hold its picture and nothing else.
    CuesmithInterface good = record(track("cbr44.mp3"), "6007");
    ASSERT_TRUE(handOver(*panel, good));
    EXPECT_EQ(panel->ViewSample1().notice(), QString());
    EXPECT_EQ(panel->ViewSample2().notice(), QString());
}

TEST_F(PanelTest, ATrackWithoutIdentifierIsShownButNotCached)
{
    auto panel = makePanel();
    CuesmithInterface r = record(track("cbr44.mp3"), "");
    ASSERT_TRUE(handOver(*panel, r));
    EXPECT_GT(panel->ViewSample1().framesTotal(), 100);
    jet::Database db(dataDir + "/cueimage.mdb");
    EXPECT_EQ(db.OpenRecordset("select count(*) from db_image").Fields(0).AsLong(), 0);
}

TEST_F(PanelTest, MarkerCommandsWriteBackAndAnnounceWithNoBoundOfTheirOwn)
{
    auto panel = makePanel();
    CuesmithInterface r = record(track("tempo100-140.mp3"), "6006", 0, 50);
    ASSERT_TRUE(handOver(*panel, r));
    const qint32 frames = panel->GXMPlay1().FrameCount();
    QSignalSpy changed(panel.get(), &SamplePanelModel::MarkerChanged);
    const struct {
        const char *command;
        qint32 start;
        qint32 stop;
    } cases[] = {
        {"Button.Frame.Pos.Start.Zurück", -1, 50}, // back from frame 0: -1
        {"button.frame.pos.start.vor", 0, 50},
        {"button.frame.pos.start.vor", 1, 50},
        {"BUTTON.FRAME.POS.STOP.ZURÜCK", 1, 49},
        {"button.frame.pos.stop.vor", 1, 50},
        {"no.such.command", 1, 50},
    };
    int events = 0;
    for (const auto &c : cases) {
        panel->SPCommand(QString::fromUtf8(c.command));
        EXPECT_EQ(r.lStartFrame, c.start) << c.command;
        EXPECT_EQ(r.lStopFrame, c.stop) << c.command;
        if (QString(c.command) != "no.such.command")
            ++events;
        EXPECT_EQ(changed.count(), events) << c.command;
    }
    EXPECT_EQ(skin.texts.value("Display.Positions.Start"), SamplePanelModel::frameTime(1));

    // Set at the click position, the stop marker also beyond the track.
    panel->ViewSample1().SetPositionClick(30);
    panel->SPCommand("button.frame.pos.start.set");
    EXPECT_EQ(r.lStartFrame, 30);
    panel->ViewSample1().SetPositionClick(frames + 60); // in the blank tail
    panel->SPCommand("button.frame.pos.stop.set");
    EXPECT_EQ(r.lStopFrame, frames + 60);
    EXPECT_EQ(panel->ViewSample2().SoundStopPos(), frames + 60);
    EXPECT_EQ(skin.texts.value("Display.Positions.Stop"), SamplePanelModel::frameTime(frames + 60));

    // A Ctrl-click in the detail view is handled like the set command.
    const int before = changed.count();
    panel->ViewSample1().mousePress(5, Qt::ControlModifier);
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_EQ(r.lStartFrame, panel->ViewSample1().SoundStartPos());

    busNames.clear();
    panel->SPCommand("Button.Send.2.Player");
    EXPECT_EQ(busNames, QStringList({"button.send.2.player"}));
}

TEST_F(PanelTest, ShowingACuePointSetsVolumeAndRangeAndPlaysAJingle)
{
    auto panel = makePanel();
    CuesmithInterface r = record(track("tempo100-140.mp3"), "7107", 5, 60);
    ASSERT_TRUE(handOver(*panel, r));
    const qint32 frames = panel->GXMPlay1().FrameCount();
    ASSERT_GT(frames, 90);
    QSignalSpy status(&panel->GXMPlay1(), &gxmplay::GXMPlay3::StatusEvent);
    const struct {
        qint32 volume, type;
        qint32 shownVolume, stop;
        bool plays;
    } cases[] = {
        {0, 5, 7500, 90, false},        // volume 0: the monitor's default volume
        {3000, 2, 3000, frames, false}, // PlayFrom: up to the track's end
        {0, 7, 7500, 90, true},         // a jingle plays at once
    };
    for (const auto &c : cases) {
        busNames.clear();
        skin.texts.remove("Display.Positions.Zeiger");
        panel->SetNewPos(20, 90, c.volume, c.type);
        EXPECT_EQ(skin.sliders.value("Slider.Volume"), c.shownVolume) << c.type;
        EXPECT_EQ(panel->ViewSample1().SoundStartPos(), 20) << c.type;
        EXPECT_EQ(panel->ViewSample1().SoundStopPos(), c.stop) << c.type;
        EXPECT_EQ(panel->ViewSample2().SoundStopPos(), c.stop) << c.type;
        EXPECT_EQ(skin.texts.value("Display.Positions.Stop"), SamplePanelModel::frameTime(90)) << c.type;
        EXPECT_EQ(busNames.contains("Stoppe.Alle.Externen.Monitore"), c.plays) << c.type;
        // Anything else jumps to the start marker instead.
        EXPECT_EQ(skin.texts.contains("Display.Positions.Zeiger"), !c.plays) << c.type;
        EXPECT_EQ(r.lStartFrame, 5); // the record keeps its markers
        EXPECT_EQ(r.lStopFrame, 60);
    }
    const auto started = [&] {
        for (const auto &e : status)
            if (e.at(0).toInt() == gxmplay::GXMPlay3::StatusStarted)
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(started, 10000));
    panel->StopPlay();
}

TEST(SamplePanelTempo, TheAnalysisStartsWhereTheSettingsSay)
{
    const struct {
        const char *from;
        const char *share;
        qint32 clickFrame;
        int durationMs;
        SamplePanelModel::TempoRange range;
    } cases[] = {
        {"Dateianfang", "50 %", 1000, 200000, {0, 50}},
        {"Dateimitte", "50 %", 1000, 200000, {100000, 100}},
        {"Positionszeiger", "50 %", 1000, 200000, {26122, 63}}, // 13 % of the file lie before the click
        {"POSITIONSZEIGER", "50 %", 1000, 0, {0, 50}},          // no duration known: from the start
        {"irgendwo", "30 %", 1000, 200000, {0, 30}},
        {"Dateianfang", "1e300 %", 1000, 200000, {0, 50}}, // no share of a file: the default
        {"Dateimitte", "-7 %", 1000, 200000, {100000, 100}},
    };
    for (const auto &c : cases) {
        const SamplePanelModel::TempoRange r = SamplePanelModel::tempoRange(
            QString::fromLatin1(c.from), QString::fromLatin1(c.share), c.clickFrame, c.durationMs);
        EXPECT_EQ(r.startMs, c.range.startMs) << c.from;
        EXPECT_EQ(r.endPercent, c.range.endPercent) << c.from;
    }
}

TEST_F(PanelTest, CheckBoxCommandsReadTheBoxState)
{
    auto panel = makePanel();
    CuesmithInterface r = record(track("tempo100-140.mp3"), "7007", 5, 60);
    ASSERT_TRUE(handOver(*panel, r));
    panel->SPCommand("checkbox.play.direktion");
    EXPECT_FALSE(panel->bFrameLoop);
    skin.checked << "CheckBox.Play.Direktion";
    panel->SPCommand("CheckBox.Play.Direktion");
    EXPECT_TRUE(panel->bFrameLoop);

    // The other picture kind of the same track, same length.
    const qint32 total = panel->ViewSample1().framesTotal();
    panel->SPCommand("checkbox.sample.ansicht"); // not ticked: the normal picture
    EXPECT_EQ(panel->ViewSample1().framesTotal(), total);
    EXPECT_EQ(panel->ViewSample1().SoundStartPos(), 5);
}

TEST_F(PanelTest, TempoVotesGiveTheWinnerAndTheCandidates)
{
    auto panel = makePanel();
    CuesmithInterface r;
    panel->SetCuesmithInterface(r);
    QSignalSpy detected(panel.get(), &SamplePanelModel::BPMDetected);
    for (int estimate : {12000, 12000, 12500, 24000})
        emit panel->GXMPlay1().TempoEvent(gxmplay::GXMPlay3::TempoEstimate, QString(), estimate);
    EXPECT_EQ(r.lBPM, 240); // each estimate shows as it comes
    emit panel->GXMPlay1().TempoEvent(gxmplay::GXMPlay3::TempoFinished, QString(), 0);
    ASSERT_EQ(detected.count(), 3);
    EXPECT_EQ(detected.at(0).at(0).toString(), "120 ( 2 Steps )");
    EXPECT_EQ(detected.at(1).at(0).toString(), "125 ( 1 Steps )");
    EXPECT_EQ(detected.at(2).at(0).toString(), "240 ( 1 Steps )");
    EXPECT_EQ(r.lBPM, 120);

    // Halves to even; equal counts keep the earlier; a tenth of the top must be exceeded.
    const struct {
        QList<int> estimates;
        qint32 winner;
        int candidates;
    } cases[] = {
        {{12050, 12150}, 120, 2},
        {{12000, 12000, 12000, 12500, 12500, 12500}, 120, 2},
        {QList<int>(25, 13000) + QList<int>{14000, 14000}, 130, 1},
        {QList<int>(25, 13000) + QList<int>{14000, 14000, 14000}, 130, 2},
        {{}, 0, 0},
    };
    for (const auto &c : cases) {
        panel->BPM(80, 150, 500); // empties the votes (and starts an analysis of nothing)
        detected.clear();
        for (int e : c.estimates)
            panel->AddTempoVote(qint32(vbrt::roundHalfEven(e / 100.0)));
        panel->FinishTempoVotes();
        EXPECT_EQ(r.lBPM, c.winner);
        EXPECT_EQ(detected.count(), c.candidates);
    }
}

TEST_F(PanelTest, TheMarkedRangePlaysOnTheNullDeviceAndStopsOtherMonitors)
{
    auto panel = makePanel();
    CuesmithInterface r = record(track("tempo100-140.mp3"), "8008", 10, 30);
    ASSERT_TRUE(handOver(*panel, r));
    QSignalSpy status(&panel->GXMPlay1(), &gxmplay::GXMPlay3::StatusEvent);
    QSignalSpy positions(&panel->GXMPlay1(), &gxmplay::GXMPlay3::PositionEvent);
    busNames.clear();
    panel->SPCommand("button.play.loop");
    const auto has = [&](int code) {
        for (const auto &e : status)
            if (e.at(0).toInt() == code)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return has(gxmplay::GXMPlay3::StatusEnded); }, 10000));
    EXPECT_TRUE(has(gxmplay::GXMPlay3::StatusStarted));
    EXPECT_EQ(busNames, QStringList({"Stoppe.Alle.Externen.Monitore", "Stoppe.Alle.Externen.Monitore"}));
    ASSERT_FALSE(positions.isEmpty());
    for (const auto &p : positions) {
        EXPECT_GE(p.at(0).toInt(), 10);
        EXPECT_LE(p.at(0).toInt(), 30);
    }
    EXPECT_EQ(skin.texts.value("Display.Position").isEmpty(), false);
}

TEST_F(PanelTest, AHeldStepButtonStepsFiveFramesThenFasterUpToFifty)
{
    auto panel = makePanel();
    panel->ViewSample1().resize(100, 150);
    CuesmithInterface r = record(track("tempo100-140.mp3"), "9009");
    ASSERT_TRUE(handOver(*panel, r));
    panel->ViewSample1().MinusStep(1000000);
    const qint32 start = panel->ViewSample1().viewStart();
    panel->skinMouseDown("Button.Frame.Vor");
    panel->skinMouseUp();
    EXPECT_EQ(panel->ViewSample1().viewStart(), start + 5); // a click: 5 frames, no more
    EXPECT_FALSE(panel->Timer1().isActive());

    // Held: 5 at the press, then one step per tick of the 50 ms timer.
    QList<qint32> steps;
    qint32 last = panel->ViewSample1().viewStart();
    QObject::connect(&panel->Timer1(), &QTimer::timeout, [&] {
        steps << panel->ViewSample1().viewStart() - last;
        last = panel->ViewSample1().viewStart();
    });
    panel->skinMouseDown("Button.Frame.Vor");
    EXPECT_EQ(panel->ViewSample1().viewStart(), last + 5);
    last = panel->ViewSample1().viewStart();
    EXPECT_EQ(panel->Timer1().interval(), 50);
    ASSERT_TRUE(waitUntil([&] { return steps.size() >= 13; }, 10000));
    panel->skinMouseUp();
    EXPECT_FALSE(panel->Timer1().isActive());
    EXPECT_EQ(steps.mid(0, 13), QList<qint32>({5, 6, 8, 10, 12, 15, 19, 24, 30, 37, 47, 50, 50}));

    // Back the same way, starting at 5 again.
    steps.clear();
    panel->skinMouseDown("Button.Frame.Zurück");
    EXPECT_EQ(panel->ViewSample1().viewStart(), last - 5);
    last = panel->ViewSample1().viewStart();
    ASSERT_TRUE(waitUntil([&] { return steps.size() >= 2; }, 10000));
    panel->skinMouseUp();
    EXPECT_EQ(steps.mid(0, 2), QList<qint32>({-5, -6}));
}
