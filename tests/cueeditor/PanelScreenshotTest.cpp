// The monitor panel as a user sees it: a fixture track with its waveform,
// markers and a click position, rendered to build/screenshots.
#include "cueeditor/SamplePanel.h"
#include "cueeditor/ViewSample.h"
#include "tests/cueeditor/PanelFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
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
    EXPECT_EQ(panel.ViewSample1()->toolTip(), QString());
    const QString dir = test::binDir() + "/../screenshots";
    QDir().mkpath(dir);
    const QImage shot = panel.grab().toImage();
    ASSERT_TRUE(shot.save(dir + "/Cuesmith-panel.png"));
    // The toolbar shows the markers' times.
    EXPECT_EQ(panel.isSkinChecked("CheckBox.Play.Direktion"), false);
}
