// The jingle player's window and panels offscreen, on the fixture station
// with the station double as the jingle mixer; renders the window with
// loaded slots to build/screenshots/Stingerdeck.png.
#include "jingles/JinglePanel.h"
#include "jingles/frmStingerdeck.h"
#include "tests/jingles/JingleDeckFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QAbstractSlider>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace tvl::test {
namespace {

// Builds the deck through makeDeck and then the frmStingerdeck window over *deck and *context. The
// helpers find a panel's skin objects by slot and object name.
class Window : public JingleDeckTest {
protected:
    void TearDown() override
    {
        // The window was built over the deck and context that the base class owns, so it is
        // destroyed before the base tear-down.
        window.reset();
        JingleDeckTest::TearDown();
    }
    void startWindow()
    {
        makeDeck();
        window = std::make_unique<frmStingerdeck>(*deck, *context);
        // After Form_Load the panels are laid out and filled while the window is still hidden,
        // which the first test checks.
        window->Form_Load();
    }
    skin::SkinObject *object(int slot, const QString &name)
    {
        JinglePanel *panel = window->JinglePanel1(slot);
        skin::SkinObject *form = panel ? panel->Skin1.SkinObjects(panel) : nullptr;
        return form ? form->find(name) : nullptr;
    }
    QString text(int slot, const QString &name)
    {
        skin::SkinObject *o = object(slot, name);
        return o ? o->Text() : QStringLiteral("<none>");
    }

    // "name|text|slider position" of every object of a panel's skin form.
    QStringList objectStates(int slot)
    {
        QStringList states;
        JinglePanel *panel = window->JinglePanel1(slot);
        // Depth-first, each object before its children in ItemAt order. The lambda calls itself,
        // so it is held in a std::function. The form itself is not listed, only what lies below
        // it. Non-sliders get an empty third field, as in "Value|60 %|".
        std::function<void(const skin::SkinObject *)> walk = [&](const skin::SkinObject *o) {
            for (int i = 0; i < o->Count(); ++i) {
                const skin::SkinObject *child = o->ItemAt(i);
                states << child->Name() + u'|' + child->Text() + u'|' +
                              (child->Kind() == skin::SkinKind::Slider
                                   ? QString::number(child->SliderPosition())
                                   : QString());
                walk(child);
            }
        };
        // A missing panel or form gives an empty list. The test comparing states asserts the list
        // is not empty first, so such a case cannot pass unnoticed.
        if (skin::SkinObject *form = panel ? panel->Skin1.SkinObjects(panel) : nullptr)
            walk(form);
        return states;
    }

    std::unique_ptr<frmStingerdeck> window;
};

// Panels stand side by side as far as the screen is wide, the others in
// rows below: the window is never wider than the screen. The status bar
// says nothing until the mouse names a slot.
TEST_F(Window, OnePanelPerSlotSideBySideWithinTheScreen)
{
    // With "2" the window holds four panels, and with "0" (later tests) two. In both cases the
    // last one is labelled JPLAY.
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("2"));
    addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), {{"Volume", 7000}, {"Command", "&balance=2500"}});
    startWindow();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Jingle-Mixer"));
    ASSERT_EQ(window->panelCount(), 4);
    const QStringList labels{"JP - 1", "JP - 2", "JP - 3", "JPLAY"};
    const int w = window->JinglePanel1(0)->width();
    const int h = window->JinglePanel1(0)->height();
    EXPECT_EQ(w, 320);
    const int screenWidth = window->screen()->availableGeometry().width();
    // Columns are how many panels fit in the screen width less 4 pixels, kept between 1 and 4. At
    // 800 pixels: (800 - 4) / 320 = 2 columns.
    const int columns = qBound(1, (screenWidth - 4) / w, 4);
    ASSERT_LT(columns, 4) << "a screen this wide shows no row below"; // offscreen: 800 pixels
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(text(slot, "Chanel"), labels[slot]);
        // Each panel sits at its column and row from a 2-pixel margin. With 2 columns, slot 3 is
        // at (320 + 2, h + 2).
        EXPECT_EQ(window->JinglePanel1(slot)->pos(),
                  QPoint(w * (slot % columns) + 2, h * (slot / columns) + 2));
    }
    EXPECT_EQ(window->width(), columns * w + 4);
    EXPECT_LE(window->width(), screenWidth);
    // Rows are 4 divided by columns, rounded up: with 2 columns, (4 + 1) / 2 = 2 rows. The status
    // bar and 4 pixels of margin are added.
    EXPECT_EQ(window->height(), (4 + columns - 1) / columns * h + window->StatusBar1()->height() + 4);
    EXPECT_EQ(text(0, "Value"), QStringLiteral("70 %"));
    // The volume slider runs reversed: volume 7000 shows "70 %" at position 10000 - 7000 = 3000.
    // Balance takes the &balance value as it is. An empty slot sits at 10000.
    EXPECT_EQ(object(0, "Slider.Volume")->SliderPosition(), 3000);
    EXPECT_EQ(object(0, "Slider.Balance")->SliderPosition(), 2500);
    EXPECT_EQ(object(1, "Slider.Volume")->SliderPosition(), 10000);
    EXPECT_EQ(text(3, "Value"), QStringLiteral("0 %"));
    EXPECT_EQ(window->statusText(), QString());

    // The mouse over a panel names its slot in the status bar.
    emit window->JinglePanel1(0)->InnerPlayer();
    EXPECT_EQ(window->statusText(), QStringLiteral("(1) Station/cbr44.mp3"));
    EXPECT_EQ(window->StatusBar1()->findChild<QLabel *>()->toolTip(),
              QStringLiteral("(1) Station/cbr44.mp3"));
}

TEST_F(Window, ShowPlacesTheWindowAtTheMouseOnceAndClosingOnlyHidesIt)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    startWindow();
    const QPoint mouse = QCursor::pos();
    // The mouse position is read before the show message, so the first show must place the window
    // at that point.
    sendFromMixer(Stingerdeck::MsgJingleShow, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }, 5000));
    EXPECT_EQ(window->pos(), mouse);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    window->move(300, 200);
    // close() only hides the window. The second show keeps the position the window was moved to,
    // so placing it at the mouse happens on the first show alone.
    window->close();
    EXPECT_FALSE(window->isVisible());
    sendFromMixer(Stingerdeck::MsgJingleShow, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }, 5000));
    EXPECT_EQ(window->pos(), QPoint(300, 200));
}

TEST_F(Window, PlayBoxReportsOnlyTheUsersMouseClicks)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")));
    startWindow();
    window->show();
    JinglePanel *panel = window->JinglePanel1(0);
    QSignalSpy changes(panel, &JinglePanel::CheckBoxChange);
    skin::SkinObject *box = object(0, "CheckBox.Play");
    ASSERT_TRUE(box && box->widget());

    // Checking the box from code sets its value but emits no CheckBoxChange. Only the mouse click
    // below reports, with the object's name and the new state, unchecked.
    panel->ChangePlayMode(true);
    EXPECT_EQ(box->CheckValue(), 1);
    EXPECT_TRUE(changes.isEmpty());

    QTest::mouseClick(box->widget(), Qt::LeftButton);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("CheckBox.Play"));
    EXPECT_FALSE(changes.at(0).at(1).toBool());

    // The keyboard changes the box without a report.
    box->widget()->setFocus();
    QTest::keyClick(box->widget(), Qt::Key_Space);
    EXPECT_EQ(changes.size(), 1);

    // Through the window a click starts the slot.
    QTest::mouseClick(box->widget(), Qt::LeftButton);
    // waitUntil gives the deck up to 5000 ms to mark slot 0 as playing after the click.
    ASSERT_TRUE(waitUntil([&] { return deckSlots().panel(0).bKannPauseMachen; }, 5000));
    EXPECT_EQ(box->CheckValue(), 1);
}

TEST_F(Window, RightClickPutsSlidersToTheirDefaults)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    setting(QStringLiteral("DefaultVolume"), QStringLiteral("8000"));
    const int plid = addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")),
                               {{"Volume", 5000}, {"Command", "&balance=9000"}});
    startWindow();
    window->show();
    JinglePanel *panel = window->JinglePanel1(0);
    QSignalSpy moves(panel, &JinglePanel::ChangeSlider);

    skin::SkinObject *volume = object(0, "Slider.Volume");
    QTest::mousePress(volume->widget(), Qt::RightButton);
    QTest::mouseRelease(volume->widget(), Qt::RightButton);
    // The right click puts volume at DefaultVolume 8000, so the reversed slider shows 10000 - 8000
    // = 2000. The stored entry keeps its command and changes only the volume.
    EXPECT_EQ(volume->SliderPosition(), 2000);
    ASSERT_FALSE(moves.isEmpty());
    EXPECT_EQ(moves.last().at(2).toInt(), 2000);
    EXPECT_EQ(record(0)->Volume, 8000);
    EXPECT_EQ(text(0, "Value"), QStringLiteral("80 %"));
    EXPECT_EQ(entryRow(plid), QStringLiteral("8000|&balance=9000"));

    // A slider event while the right button is down carries the centre.
    panel->rightButtonDown = [] { return true; };
    skin::SkinObject *balance = object(0, "Slider.Balance");
    balance->widget()->setFocus();
    QTest::keyClick(balance->widget(), Qt::Key_PageDown);
    EXPECT_EQ(moves.last().at(0).toString(), QStringLiteral("Slider.Balance"));
    EXPECT_EQ(moves.last().at(1).toString(), QStringLiteral("Scroll"));
    EXPECT_EQ(moves.last().at(2).toInt(), 5000);
    EXPECT_EQ(balance->SliderPosition(), 5000);
    EXPECT_EQ(entryRow(plid), QStringLiteral("8000|&balance=5000"));
}

TEST_F(Window, NamesTheSkinFormLacksChangeNothingOnThePanel)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), {{"Volume", 6000}, {"Command", "&balance=3000"}});
    startWindow();
    JinglePanel *panel = window->JinglePanel1(0);
    const QStringList before = objectStates(0);
    ASSERT_FALSE(before.isEmpty());

    // Unknown names and an empty slider name must change nothing on the form.
    panel->SetValue(QStringLiteral("NoSuchText"), QStringLiteral("x"));
    panel->SetSliderPosition(QStringLiteral("NoSuchSlider"), 5);
    panel->SetSliderPosition(QString(), 5);
    EXPECT_EQ(objectStates(0), before);

    // A name the form has, in other letter case, reaches that object alone.
    panel->SetValue(QStringLiteral("value"), QStringLiteral("12 %"));
    panel->SetSliderPosition(QStringLiteral("SLIDER.BALANCE"), 7000);
    QStringList after = before;
    after.replaceInStrings(QStringLiteral("Value|60 %|"), QStringLiteral("Value|12 %|"));
    after.replaceInStrings(QStringLiteral("Slider.Balance||3000"), QStringLiteral("Slider.Balance||7000"));
    ASSERT_NE(after, before);
    EXPECT_EQ(objectStates(0), after);
}

TEST_F(Window, ASkinWithoutThePanelFallsBackToTheDefaultPanel)
{
    // One skin is valid but has no form for the panel, and one is not a skin at all. Both must
    // give the default panel: 320 wide, with the last slot labelled JPLAY.
    for (const QByteArray &skinText :
         {QByteArray(
              R"({"format":"tavolier-skin","version":1,"forms":[{"name":"Other","rect":[0,0,10,10]}]})"),
          QByteArray("not a skin")}) {
        writeFile(dataDir + QStringLiteral("/Skin/station.skn"), skinText);
        setting(QStringLiteral("SkinFileName"), QStringLiteral("station.skn"));
        setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
        startWindow();
        ASSERT_EQ(window->panelCount(), 2);
        EXPECT_EQ(text(1, "Chanel"), QStringLiteral("JPLAY")) << skinText.constData();
        EXPECT_EQ(window->JinglePanel1(0)->width(), 320);
        // Window, deck, station and context are cleared in that order, so the next pass starts
        // again with the other skin file.
        window.reset();
        deck.reset();
        station.reset();
        context.reset();
    }
}

TEST_F(Window, Screenshot)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("3"));
    // Three slots with different volume, balance and command values fill the screenshot. Slot 0 is
    // then started by the mixer message.
    addJingle(
        fixtureTrack(QStringLiteral("cbr44.mp3"), {{"Interpret", "Radio Nord"}, {"Titel", "Station ID"}}),
        {{"Volume", 8000}, {"FrameStart", 0}, {"FrameStop", 100}, {"Aktion", 2}});
    addJingle(fixtureTrack(QStringLiteral("s48.mp3"), {{"Interpret", "Radio Nord"}, {"Titel", "Wetter"}}),
              {{"Volume", 6500}, {"Command", "&balance=3500"}});
    addJingle(fixtureTrack(QStringLiteral("vbr44.mp3"), {{"Interpret", "Radio Nord"}, {"Titel", "Verkehr"}}),
              {{"Volume", 0}, {"Command", "&balance=7000&loop=2"}});
    startWindow();
    window->show();
    sendFromMixer(Stingerdeck::MsgJingleStart, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return deckSlots().panel(0).bKannPauseMachen; }, 5000));
    // Calling InnerPlayer for slot 0 fills the status bar before the window is grabbed.
    deck->InnerPlayer(0);
    const QString folder = binDir() + QStringLiteral("/../screenshots");
    QDir().mkpath(folder);
    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.size(), window->size());
    EXPECT_TRUE(image.save(folder + QStringLiteral("/Stingerdeck.png")));
    // The jingle started above is stopped before tear-down.
    deckSlots().StopAllJingles();
}

} // namespace
} // namespace tvl::test
