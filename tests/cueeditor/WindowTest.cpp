// The editor window as a user sees it, and the skin icons of the cue list.
#include "cueeditor/CuePoints.h"
#include "cueeditor/PictureLoader.h"
#include "cueeditor/SamplePanel.h"
#include "cueeditor/ViewSample.h"
#include "cueeditor/frmSampleMixer.h"
#include "platform/gxmessage/GXMessage.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Jet.h"
#include "platform/skin/Skin.h"
#include "platform/widgets/ImageList.h"
#include "platform/widgets/Toolbar.h"
#include "platform/widgets/VSFlexGrid.h"
#include "tests/cueeditor/PanelFixture.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tvl;
using tvl::test::PanelTest;

namespace {

// The editor window on a track the station double hands over as the player.
struct EditorOnTrack {
    EditorOnTrack(mod_SampleMixer &settings, ProgramContext &context, const QString &dataDir)
        : player(dataDir, {test::StationRole::Player}), window(settings, context)
    {
    }
    // A library track from the player, to be written with writeHandOver.
    test::HandOver of(const QString &fid, const QString &file, const QString &title) const
    {
        return test::libraryHandOver(fid, file, player.messageHandle(test::StationRole::Player), "Fixture",
                                     title);
    }
    bool handOver(const QString &fid, const QString &file, const QString &title, qint32 start = 0,
                  qint32 stop = 0)
    {
        test::HandOver h = of(fid, file, title);
        h.lStartFrame = start;
        h.lStopFrame = stop;
        return player.writeHandOver(h);
    }
    // Loads and shows the window and waits for the first track's picture.
    bool show()
    {
        QSignalSpy shown(&window.SamplePanel1()->model(), &SamplePanelModel::imageShown);
        window.Form_Load();
        window.show();
        return test::waitUntil([&] { return shown.count() > 0; }, 20000);
    }
    QList<test::ReceivedMessage> received(qint32 message) const
    {
        QList<test::ReceivedMessage> found;
        for (const test::ReceivedMessage &m : player.received(test::StationRole::Player))
            if (m.message == message)
                found << m;
        return found;
    }

    test::StationDouble player;
    frmSampleMixer window;
};

// The user renames the cue point in the open dialog and confirms.
void renameAndConfirm(QDialog &dialog, const QString &newName)
{
    auto *name = dialog.findChild<QLineEdit *>("txtName");
    name->selectAll();
    QTest::keyClicks(name, newName);
    dialog.findChild<QPushButton *>("cmdOK")->click();
}

} // namespace

TEST_F(PanelTest, EditorWindowScreenshot)
{
    const QString fid = station->addTrack("Die Ärzte", "Westerland", {{"BPM", "126"}});
    addIntroCuePoint(fid, 30, 90);
    EditorOnTrack e(*settingsModule, *context, dataDir);
    test::HandOver h = e.of(fid, track("tempo100-140.mp3", "Westerland.mp3"), "Westerland");
    h.lPlID = 17;
    h.lStartFrame = 40;
    h.lStopFrame = 230;
    h.sInterpret = "Die Ärzte";
    ASSERT_TRUE(e.player.writeHandOver(h));
    ASSERT_TRUE(e.show());
    frmSampleMixer &window = e.window;
    // A released key reaches the panel's command once, whichever control has it.
    window.SamplePanel1()->ViewSample1()->setFocus();
    QTest::keyClick(window.QWidget::windowHandle(), Qt::Key_D);
    EXPECT_EQ(window.model().oHandoverCurrent->lStartFrame, 41);
    window.model().ToggleCuePane();
    window.CuePoints1()->model().setCurrentRow(1);
    window.CuePoints1()->model().toolbarClick("all.newdoc");
    window.SamplePanel1()->model().ViewSample1().SetPositionClick(150);
    window.SamplePanel1()->model().ViewSample1().MinusStep(1000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.windowTitle().endsWith("[ Die Ärzte / Westerland ]"));
    EXPECT_EQ(window.CuePoints1()->FG()->RowCount(), 3);
    EXPECT_EQ(window.CuePoints1()->Toolbar1()->Count(), 3);
    const QString dir = test::binDir() + "/../screenshots";
    QDir().mkpath(dir);
    ASSERT_TRUE(window.grab().toImage().save(dir + "/Cuesmith.png"));
}

TEST_F(PanelTest, KeysReleasedInARowEachCountThroughTheWindow)
{
    // Keys of a German keyboard for further commands: + (Shift: *), # and ß.
    const QString ini = dataDir + "/tavolier4.ini";
    ini::WritePrivateProfileString("Cuesmith", "Button.Frame.Pos.Start.Zurück", "187", ini);
    ini::WritePrivateProfileString("Cuesmith", "Button.Frame.Pos.Stop.Zurück", "191", ini);
    ini::WritePrivateProfileString("Cuesmith", "Button.Frame.End", "219", ini);
    EditorOnTrack e(*settingsModule, *context, dataDir);
    ASSERT_TRUE(e.handOver(station->addTrack("A", "Keys"), track("tempo100-140.mp3"), "Keys", 40, 200));
    ASSERT_TRUE(e.show());
    const CuesmithInterface &r = *e.window.model().oHandoverCurrent;
    QWindow *native = e.window.QWidget::windowHandle();
    e.window.CuePoints1()->FG()->setFocus();

    // D, D, H and Enter released one right after the other, as a fast typist
    // or a keyboard macro sends them.
    for (const Qt::Key key : {Qt::Key_D, Qt::Key_D, Qt::Key_H, Qt::Key_Return})
        QTest::keyRelease(native, key);
    EXPECT_EQ(r.lStartFrame, 42);
    EXPECT_EQ(r.lStopFrame, 201);
    ASSERT_TRUE(test::waitUntil([&] { return !e.received(MsgCueStopFrame).isEmpty(); }, 10000));
    ASSERT_EQ(e.received(MsgCueStartFrame).size(), 1);
    EXPECT_EQ(e.received(MsgCueStartFrame).at(0).value2, 42);
    EXPECT_EQ(e.received(MsgCueStopFrame).at(0).value2, 201);

    // "Immer im Vordergrund" re-creates the native window: keys still count.
    e.window.model().toggleZorder();
    native = e.window.QWidget::windowHandle();
    ASSERT_NE(native, nullptr);

    // Plus outside the number block (with Shift: *) is 187, # is 191, ß 219;
    // the number block's plus is 107 and has no command here.
    QTest::keyRelease(native, Qt::Key_Plus);
    QTest::keyRelease(native, Qt::Key_Asterisk, Qt::ShiftModifier);
    QTest::keyRelease(native, Qt::Key_NumberSign);
    QTest::keyRelease(native, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(r.lStartFrame, 40);
    EXPECT_EQ(r.lStopFrame, 200);
    ViewSampleModel &detail = e.window.SamplePanel1()->model().ViewSample1();
    const qint32 viewStart = detail.viewStart();
    QTest::keyRelease(native, Qt::Key_ssharp);
    EXPECT_GT(detail.viewStart(), viewStart); // the detail view went to the track's end
}

TEST_F(PanelTest, AHandOverWhileTheCuePointDialogIsOpenWaitsUntilItIsClosed)
{
    const QString a = station->addTrack("A", "Westerland", {{"BPM", "126"}});
    addIntroCuePoint(a, 30, 90);
    const QString b = station->addTrack("B", "Waterloo"); // no cue points
    EditorOnTrack e(*settingsModule, *context, dataDir);
    ASSERT_TRUE(e.handOver(a, track("tempo100-140.mp3", "Westerland.mp3"), "Westerland"));
    ASSERT_TRUE(e.show());
    ASSERT_EQ(e.window.CuePoints1()->FG()->RowCount(), 1);

    // While the dialog is open the player hands over a track without cue
    // points; then the user renames the cue point and confirms.
    bool dialogOpen = false;
    bool readyWhileOpen = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogOpen = true;
        e.handOver(b, track("cbr44.mp3", "Waterloo.mp3"), "Waterloo");
        e.player.send(test::StationRole::Player, e.window.GXMessage1().MessageHandle(), MsgCueLoadTrack, 0,
                      0);
        test::waitUntil(
            [&] { return !e.received(MsgCueReady).isEmpty() || e.window.GXMessage1().waitingCount() > 0; },
            10000);
        readyWhileOpen = !e.received(MsgCueReady).isEmpty();
        renameAndConfirm(*dialog, "Intro lang");
    });
    emit e.window.CuePoints1()->FG()->CellButtonClick(0, 2);
    ASSERT_TRUE(dialogOpen);
    EXPECT_FALSE(readyWhileOpen);
    // The dialog's result is in the list before the held hand-over runs.
    ASSERT_EQ(e.window.CuePoints1()->model().rows().size(), 1);
    EXPECT_TRUE(e.window.CuePoints1()->model().cCuePoinsAll.AllObjects().at(0)->Change);

    // Once it is closed the hand-over runs: the edited cue point is stored
    // with the track it belongs to, and the next track is shown.
    ASSERT_TRUE(test::waitUntil([&] { return !e.received(MsgCueReady).isEmpty(); }, 20000));
    jet::Database db(station->path());
    EXPECT_EQ(db.OpenRecordset("select Description from mp3_trigger where fid = ?", {a}).Fields(0).AsText(),
              "Intro lang");
    EXPECT_EQ(e.window.CuePoints1()->FG()->RowCount(), 0);
    EXPECT_EQ(e.window.model().oHandoverData.sFID, b);
}

TEST_F(PanelTest, AFloodWhileTheCuePointDialogIsOpenIsHeldWithinItsBytesAndNothingIsLost)
{
    const QString a = station->addTrack("A", "Westerland");
    addIntroCuePoint(a, 30, 90);
    const QString b = station->addTrack("B", "Waterloo");
    EditorOnTrack e(*settingsModule, *context, dataDir);
    ASSERT_TRUE(e.handOver(a, track("tempo100-140.mp3", "Westerland.mp3"), "Westerland"));
    ASSERT_TRUE(e.show());
    gxmessage::GXMessage &control = e.window.GXMessage1();
    QSignalSpy texts(&control, &gxmessage::GXMessage::TextReceived);

    // While the dialog is open a program floods the editor with 200 texts of
    // 60 KB (24 MB as held in memory) and the player hands over a track.
    constexpr int flood = 200;
    const QString big(60000, u'x');
    gxmessage::GXMessage flooder;
    qint64 mostHeld = 0;
    bool floodBackedUp = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        flooder.SetTarget(control.MessageHandle());
        for (int i = 0; i < flood; ++i)
            flooder.SendText(3999, i, big); // a number the editor ignores
        e.handOver(b, track("cbr44.mp3", "Waterloo.mp3"), "Waterloo");
        e.player.send(test::StationRole::Player, control.MessageHandle(), MsgCueLoadTrack, 0, 0);
        // The editor holds what it can and reads no more: the rest waits in
        // the flooder's queue.
        floodBackedUp = test::waitUntil(
            [&] {
                mostHeld = std::max(mostHeld, control.waitingBytes());
                return flooder.pendingCount() > 0 &&
                       control.waitingBytes() + 3 * big.size() > gxmessage::GXMessage::waitingBytesLimit();
            },
            20000);
        renameAndConfirm(*dialog, "Intro lang");
    });
    emit e.window.CuePoints1()->FG()->CellButtonClick(0, 2);
    EXPECT_TRUE(floodBackedUp);
    EXPECT_LE(mostHeld, gxmessage::GXMessage::waitingBytesLimit());

    // Closed: every text arrives, in order, then the hand-over runs with the
    // edit stored under the track it belongs to.
    ASSERT_TRUE(test::waitUntil([&] { return texts.count() == flood; }, 30000));
    for (int i = 0; i < flood; ++i)
        EXPECT_EQ(texts.at(i).at(1).toInt(), i);
    ASSERT_TRUE(test::waitUntil([&] { return !e.received(MsgCueReady).isEmpty(); }, 20000));
    jet::Database db(station->path());
    EXPECT_EQ(db.OpenRecordset("select Description from mp3_trigger where fid = ?", {a}).Fields(0).AsText(),
              "Intro lang");
    EXPECT_EQ(e.window.model().oHandoverData.sFID, b);
}

TEST_F(PanelTest, WithoutASkinTheWindowShowsAPlainMenuBarWithTheSameMenus)
{
    settingsModule->sSkinFile = dataDir + "/Skin/missing.skn";
    frmSampleMixer plain(*settingsModule, *context);
    plain.Form_Load();
    plain.show();
    QMenuBar *bar = plain.menuBar();
    ASSERT_TRUE(bar->isVisible());
    const QList<QAction *> top = bar->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top.at(0)->text(), "Einstellungen");
    EXPECT_EQ(top.at(0)->menu(), plain.configMenu());
    QStringList entries;
    for (QAction *a : plain.configMenu()->actions())
        entries << a->text();
    EXPECT_EQ(entries,
              QStringList({"Immer im Vordergrund", "Wiedergabe Stoppen wenn anderer Monitor aktiviert wird",
                           "Sample folgt Positionszeiger"}));
    // Each entry works as in the skin's menu; "Cuepoints" opens the cue pane.
    const bool follow = plain.model().marks.mnuCuesmithPosZeiger;
    plain.configMenu()->actions().at(2)->trigger();
    EXPECT_NE(plain.model().marks.mnuCuesmithPosZeiger, follow);
    EXPECT_EQ(plain.configMenu()->actions().at(2)->isChecked(), !follow);
    EXPECT_EQ(top.at(1)->text(), "Cuepoints");
    top.at(1)->trigger();
    EXPECT_TRUE(plain.model().bCuePaneOpen);
    QApplication::processEvents();
    EXPECT_GT(plain.CuePoints1()->width(), 0);

    // With the skin its header carries both, and the menu bar is not shown.
    settingsModule->sSkinFile = test::sourcePath("resources/Skin/tavolier.skn");
    frmSampleMixer skinned(*settingsModule, *context);
    skinned.Form_Load();
    skinned.show();
    EXPECT_FALSE(skinned.menuBar()->isVisible());
}

TEST_F(PanelTest, SkinIconsMakeTheToolbarWithCatalogueTips)
{
    skin::Skin s;
    ASSERT_TRUE(s.LoadSkin(test::sourcePath("resources/Skin/tavolier.skn")));
    context->catalogue().NewItem("tooltip.ALL.NEWDOC", vbrt::Variant(QString()), "Neue Marke", QString());
    widgets::ImageList list;
    widgets::ImageList selected;
    widgets::Toolbar bar;
    bar.setImageList(&list);
    PictureLoader loader;
    loader.oSkin = &s;
    loader.oImageList = &list;
    loader.oToolbar = &bar;
    loader.oToolTipConfig = &context->catalogue();
    loader.SetImagelistPropertys();
    EXPECT_EQ(list.ImageWidth(), 16);
    EXPECT_EQ(list.ImageHeight(), 16);
    loader.SetToolbarIcon("all.newdoc");
    loader.SetToolbarIcon("all.newdoc"); // a second time changes nothing
    loader.SetToolbarIcon("no.such.icon");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Exists("ALL.NEWDOC"));
    ASSERT_EQ(bar.Count(), 1);
    EXPECT_EQ(bar.Item("ALL.NEWDOC").Image(), "ALL.NEWDOC");
    EXPECT_EQ(bar.Item("ALL.NEWDOC").ToolTipText(), "Neue Marke");
    EXPECT_EQ(selected.Count(), 0); // only the lists that were given

    const struct {
        qint32 count, min, max, pos;
        int icon;
    } ranges[] = {
        {5, 0, 100, 0, 1}, {5, 0, 100, 50, 3}, {5, 0, 100, 100, 5}, {5, 0, 100, -10, 1}, {5, 7, 7, 3, 0}};
    for (const auto &r : ranges)
        EXPECT_EQ(PictureLoader::rangeIconNumber(r.count, r.min, r.max, r.pos), r.icon) << r.pos;
    EXPECT_FALSE(loader.GetPicture("ALL.DELETE", "Toolbar.Image").isNull());
    EXPECT_TRUE(loader.GetPicture("missing", "Toolbar.Image").isNull());
}
