// The monitor panel as a user sees it: a fixture track with its waveform,
// markers and a click position, rendered to build/screenshots.
#include "cueeditor/SamplePanel.h"
#include "cueeditor/ViewSample.h"
#include "tests/cueeditor/PanelFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

using namespace tvl;
using tvl::test::PanelTest;

TEST_F(PanelTest, PanelScreenshot)
{
    SamplePanel panel(*settingsModule, bus);
    panel.InitSkin(test::sourcePath("resources/Skin/tavolier.skn"), context->catalogue());
    panel.resize(615, 300);
    panel.show();
    CuesmithInterface r = record(track("tempo100-140.mp3"), "7001", 40, 220);
    QSignalSpy shown(&panel.model(), &SamplePanelModel::imageShown);
    panel.model().SetCuesmithInterface(r);
    ASSERT_TRUE(test::waitUntil([&] { return shown.count() > 0; }, 20000));
    panel.model().ViewSample1().SetPositionClick(120);
    panel.model().ViewSample1().MinusStep(1000); // the detail from the start
    emit panel.model().GXMPlay1().PositionEvent(90, 2351, 30);
    QCoreApplication::processEvents();
    const QString dir = test::binDir() + "/../screenshots";
    QDir().mkpath(dir);
    const QImage shot = panel.grab().toImage();
    ASSERT_TRUE(shot.save(dir + "/Cuesmith-panel.png"));

    // The toolbar shows the markers' times, the click and the play position.
    const auto display = [&](const char *name) {
        const auto *label = panel.Frame1()->findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("(none)");
    };
    EXPECT_EQ(display("Display.Positions.Start"), SamplePanelModel::frameTime(40));
    EXPECT_EQ(display("Display.Positions.Stop"), SamplePanelModel::frameTime(220));
    EXPECT_EQ(display("Display.Positions.Zeiger"), SamplePanelModel::frameTime(120));
    EXPECT_EQ(display("Display.Position"), SamplePanelModel::frameTime(90));
    // Its objects carry the catalogue's descriptions as tool tips.
    const auto tip = [&](const QString &name) {
        const auto *w = panel.Frame1()->findChild<QWidget *>(name);
        return w ? w->toolTip() : QStringLiteral("(none)");
    };
    EXPECT_EQ(tip("Button.Play.All"), "Play");
    EXPECT_EQ(tip(QString::fromUtf8("Button.Frame.Pos.Start.Zurück")), "Startmarke einen Frame zurück");
    EXPECT_EQ(tip("Display.Position"), QString()); // no catalogue item of that name
}

TEST_F(PanelTest, ASkinWithoutTheToolbarGivesTheBuiltInToolbar)
{
    // A skin for other windows only: the panel keeps its transport, marker
    // and time controls from the built-in skin
    // (build/screenshots/Cuesmith-panel-MissingForm.png).
    const QString skinFile = test::freshDir() + "/tools.skn";
    QFile file(skinFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"format": "tavolier-skin", "version": 1, "forms": [{"name": "form.tools"}]})");
    file.close();
    SamplePanel panel(*settingsModule, bus);
    panel.InitSkin(skinFile, context->catalogue());
    panel.resize(615, 300);
    panel.show();
    for (const char *name : {"Button.Play.All", "Display.Positions.Start", "Display.Position"}) {
        const QWidget *w = panel.Frame1()->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isVisible()) << name;
    }
    EXPECT_GT(panel.Frame1()->height(), 0);
    const QString dir = test::binDir() + "/../screenshots";
    QDir().mkpath(dir);
    ASSERT_TRUE(panel.grab().toImage().save(dir + "/Cuesmith-panel-MissingForm.png"));
}
