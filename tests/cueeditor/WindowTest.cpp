// The editor window as a user sees it, and the skin icons of the cue list.
#include "cueeditor/CuePoints.h"
#include "cueeditor/PictureLoader.h"
#include "cueeditor/SamplePanel.h"
#include "cueeditor/ViewSample.h"
#include "cueeditor/frmSampleMixer.h"
#include "platform/skin/Skin.h"
#include "platform/widgets/ImageList.h"
#include "platform/widgets/Toolbar.h"
#include "platform/widgets/VSFlexGrid.h"
#include "tests/cueeditor/PanelFixture.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace tvl;
using tvl::test::PanelTest;

TEST_F(PanelTest, EditorWindowScreenshot)
{
    const QString fid = station->addTrack("Die Ärzte", "Westerland", {{"BPM", "126"}});
    station->insert("mp3_trigger", {{"FID", fid},
                                    {"FrameFrom", 30},
                                    {"FrameTo", 90},
                                    {"Loops", 0},
                                    {"Description", "Intro"},
                                    {"CuePointTyp", 5},
                                    {"KeyId", 1},
                                    {"Volume", 0}});
    test::StationDouble player(dataDir, {test::StationRole::Player});
    test::HandOver h;
    h.sFID = fid;
    h.sFileName = track("tempo100-140.mp3", "Westerland.mp3");
    h.sDatei = h.sFileName;
    h.lGxMessageHandle = player.messageHandle(test::StationRole::Player);
    h.lPlID = 17;
    h.lStartFrame = 40;
    h.lStopFrame = 230;
    h.sInterpret = "Die Ärzte";
    h.sTitel = "Westerland";
    ASSERT_TRUE(player.writeHandOver(h));

    frmSampleMixer window(*settingsModule, *context);
    QSignalSpy shown(&window.SamplePanel1()->model(), &SamplePanelModel::imageShown);
    window.Form_Load();
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return shown.count() > 0; }, 20000));
    // A released key reaches the panel's command once, whichever control has it.
    QTest::keyClick(window.SamplePanel1()->ViewSample1(), Qt::Key_D);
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
