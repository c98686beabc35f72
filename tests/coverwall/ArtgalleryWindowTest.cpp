// The program end to end: the window filled from the station database and
// painted with its thumbnails (written to build/screenshots/Artgallery.png),
// a click reaching the station double, a second start handing its command
// line to the first, the cover search dialog and the wait overlay.
#include "coverwall/ArtgalleryProgram.h"
#include "coverwall/CoverBrowser.h"
#include "coverwall/FormWait.h"
#include "coverwall/Mod_Skin_Tools.h"
#include "coverwall/frmArtgallery.h"
#include "coverwall/frmFindCover.h"
#include "foundation/IsMsgWindow.h"
#include "foundation/SingleInstance.h"
#include "platform/audiogenie/AudioGenie.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Jet.h"
#include "platform/shell/FileBytes.h"
#include "platform/widgets/VSFlexGrid.h"
#include "tests/coverwall/ArtgalleryFixture.h"
#include "tests/support/HostileSkin.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WarningLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <cstring>

namespace tvl::test {
namespace {

class ArtgalleryWindowTest : public ArtgalleryTest {
protected:
    // A cover with a colour of its own and its album's name on it.
    void paintedCover(const QString &interpret, const QString &album, int hue, int tracks = 1)
    {
        QImage image(600, 600, QImage::Format_RGB32);
        QLinearGradient g(0, 0, 600, 600);
        g.setColorAt(0, QColor::fromHsv(hue % 360, 160, 230));
        g.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 220, 90));
        QPainter p(&image);
        p.fillRect(image.rect(), g);
        p.setPen(Qt::white);
        // The name's longest word fits the cover's width, as on a real sleeve.
        const QRect area = image.rect().adjusted(30, 30, -30, -30);
        QFont font("DejaVu Sans", 54, QFont::Bold);
        for (const QString &word : album.split(' '))
            while (QFontMetrics(font).horizontalAdvance(word) > area.width())
                font.setPointSize(font.pointSize() - 2);
        p.setFont(font);
        p.drawText(area, Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, album);
        p.end();
        ASSERT_TRUE(image.save(imageDir() + album + ".jpg", "JPG"));
        addAlbum(interpret, album, album + ".jpg", tracks);
    }

    void fillLibrary()
    {
        const char *albums[][2] = {
            {"Abba", "Arrival"},
            {"Abba", "Gold"},
            {"Adele", "Twenty One"},
            {"Air", "Moon Safari"},
            {"Alphaville", "Forever Young"},
            {"Beatles", "Abbey Road"},
            {"Beatles", "Help"},
            {"Björk", "Homogenic"},
            {"Blondie", "Parallel Lines"},
            {"Bowie", "Heroes"},
            {"Cher", "Believe"},
            {"Coldplay", "Parachutes"},
            {"Cure", "Disintegration"},
            {"Daft Punk", "Discovery"},
            {"Dido", "Life"},
            {"Doors", "L.A. Woman"},
        };
        int hue = 0;
        for (const auto &a : albums) {
            hue += 37;
            paintedCover(a[0], a[1], hue, 1 + hue % 9);
        }
    }

    // The window as a user sees it, in build/screenshots/<name>.png.
    static bool screenshot(QWidget &window, const QString &name)
    {
        const QString shots = QDir(binDir()).absoluteFilePath("../screenshots");
        QDir().mkpath(shots);
        return window.grab().save(shots + "/" + name + ".png");
    }

    static bool settled(frmArtgallery &window, CoverBrowser &browser)
    {
        // Painting asks for the visible thumbnails; settled once none is pending.
        return waitUntil(
            [&] {
                window.grab();
                return !browser.grid().isFilling() && !browser.grid().rows().empty() &&
                       browser.thumbnails().pendingCount() == 0;
            },
            20000);
    }
};

TEST_F(ArtgalleryWindowTest, ShowsTheCoversAndAnnouncesAClick)
{
    StationDouble station(dataDir);
    fillLibrary();
    CoverBrowser browser(context());
    browser.start(QString());
    frmArtgallery window(context(), browser);
    window.show();
    ASSERT_TRUE(settled(window, browser));
    widgets::VSFlexGrid *fg = window.grid();
    EXPECT_EQ(fg->ColCount(), browser.grid().colCount());
    EXPECT_GE(fg->ColCount(), 5);
    EXPECT_EQ(fg->RowData(0).toString(), "header");
    EXPECT_TRUE(fg->RowFlag(0));
    EXPECT_EQ(fg->Cell(widgets::CellSetting::Text, 0, 0).toString(),
              "A  Interpreten von 'Abba' bis 'Alphaville'");
    EXPECT_EQ(fg->Cell(widgets::CellSetting::Text, 1, 1).toString(), "Gold.jpg");

    // Hover over the second cover of the first album row.
    const QRect gold = fg->visualRect(fg->grid()->index(1, 1));
    QMouseEvent move(QEvent::MouseMove, gold.center(), fg->viewport()->mapToGlobal(gold.center()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(fg->viewport(), &move);
    EXPECT_EQ(window.skinText("Text.Interpret"), "Abba");
    EXPECT_EQ(window.skinText("Text.Album"), "Gold");

    EXPECT_TRUE(screenshot(window, "Artgallery"));

    QTest::mouseClick(fg->viewport(), Qt::LeftButton, {}, gold.center());
    ASSERT_TRUE(station.waitForMessages(1));
    EXPECT_EQ(station.received().first().text, "Gold" + QString(255, ' '));
}

TEST_F(ArtgalleryWindowTest, ZoomRefillsTheWindowAndThumbnailsFollowTheSize)
{
    fillLibrary();
    CoverBrowser browser(context());
    browser.start(QString());
    frmArtgallery window(context(), browser);
    window.show();
    ASSERT_TRUE(settled(window, browser));
    const int colsAt150 = window.grid()->ColCount();
    browser.skinButtonClick("button.zoom.klein");
    ASSERT_TRUE(settled(window, browser));
    EXPECT_GT(window.grid()->ColCount(), colsAt150);
    EXPECT_EQ(window.grid()->RowHeightOf(1), 74 * 15);
    // Each thumbnail's file follows it onto the disk.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(imageDir() + "thumb_64/Gold.jpg"); }, 10000));
    EXPECT_TRUE(QFile::exists(imageDir() + "thumb_150/Gold.jpg"));
}

TEST_F(ArtgalleryWindowTest, ACoverChangedOnDiskShowsAfterTheNextFill)
{
    writeCover("Gold.jpg", {300, 300}, "JPG", Qt::red);
    addAlbum("Abba", "Gold", "Gold.jpg");
    CoverBrowser browser(context());
    browser.start(QString());
    frmArtgallery window(context(), browser);
    window.show();
    ASSERT_TRUE(settled(window, browser));
    widgets::VSFlexGrid *fg = window.grid();
    const auto centreColour = [&] {
        const QRect cell = fg->visualRect(fg->grid()->index(1, 0));
        return fg->viewport()->grab().toImage().pixelColor(cell.center());
    };
    EXPECT_GT(centreColour().red(), 200);

    // The thumbnail on disk is older than the changed cover.
    QFile thumb(imageDir() + "thumb_150/Gold.jpg");
    ASSERT_TRUE(thumb.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        thumb.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    thumb.close();
    writeCover("Gold.jpg", {300, 300}, "JPG", Qt::blue);
    browser.skinButtonClick("button.sort.interpret");
    ASSERT_TRUE(settled(window, browser));
    EXPECT_GT(centreColour().blue(), 200);
    EXPECT_LT(centreColour().red(), 60);
}

TEST_F(ArtgalleryWindowTest, SkinColoursFollowTheHueShiftAndFallBackToDefaults)
{
    // A skin without the grid's colour entries: the defaults.
    writeFile(dataDir + "/Skin/plain.skn",
              R"({"format": "tavolier-skin", "version": 1, "hueShift": 120,
                  "forms": [{"name": "Form.Artgallery", "rect": [0, 0, 600, 400]},
                            {"name": "Color", "objects": [
                              {"name": "Artgallery.TagColor", "kind": "color", "color": "#ff0000"}]}]})");
    context().settings().SkinFileName = "plain.skn";
    CoverBrowser browser(context());
    browser.start(QString());
    frmArtgallery window(context(), browser);
    EXPECT_FALSE(window.skin().IsDefaultSkin());
    EXPECT_EQ(window.lHeaderBackColor, 0x141414u); // dark grey
    EXPECT_EQ(window.lHeaderTextColor, 0xFFFFFFu); // white
    EXPECT_EQ(window.lSelectColor, 0x0000FFu);     // red
    EXPECT_EQ(window.lTagColor, 0x00FF00u);        // red turned by 120 degrees: green
}

TEST_F(ArtgalleryWindowTest, SkinColoursTurnOnlyByAShiftWithinOneTurnBackOntoTheCircle)
{
    // Red (hue 0) and a dark blue (hue 210) of the skin's colour list, as
    // the window reads them (Windows colours: red in the low byte) under
    // the skin's hue shift as its file gives it.
    const struct {
        int shift;
        quint32 red, blue;
    } cases[] = {
        {-30, 0x0000FF, 0x302010},                            // below 0: no turn
        {0, 0x0000FF, 0x302010},   {359, 0x0400FF, 0x302110}, // 359 and 569 - 360 = 209 degrees
        {360, 0x0000FF, 0x302010},                            // a whole turn
        {800, 0x0000FF, 0x302010}, // still above 360 after one turn back: unchanged
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shift);
        const QString file = QStringLiteral("hue%1.skn").arg(c.shift);
        writeFile(dataDir + "/Skin/" + file,
                  QStringLiteral(R"({"format": "tavolier-skin", "version": 1, "hueShift": %1,
                      "forms": [{"name": "Color", "objects": [
                        {"name": "Red", "kind": "color", "color": "#ff0000"},
                        {"name": "Blue", "kind": "color", "color": "#102030"}]}]})")
                      .arg(c.shift)
                      .toUtf8());
        skin::Skin skin;
        ASSERT_TRUE(skin.LoadSkin(dataDir + "/Skin/" + file)) << skin.LastError().toStdString();
        EXPECT_EQ(skin.SkinPictures().HueShift(), c.shift);
        EXPECT_EQ(GetSkinColorHue(skin, QStringLiteral("Red"), true, 1), c.red);
        EXPECT_EQ(GetSkinColorHue(skin, QStringLiteral("Blue"), true, 1), c.blue);
    }
}

TEST_F(ArtgalleryWindowTest, ASecondStartHandsItsCommandLineToTheFirst)
{
    const QString program = binDir() + "/Artgallery";
    ASSERT_TRUE(QFile::exists(program));

    // The first instance: this process.
    SingleInstance first(dataDir, "Artgallery");
    ASSERT_TRUE(first.acquire());
    QStringList handedOver;
    first.setMessageHandler([&](const QByteArray &m) { handedOver << QString::fromUtf8(m); });
    for (const QStringList &args : {QStringList{"Abbey", "Road"}, QStringList{}}) {
        QProcess second;
        second.start(program, args);
        ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 15000));
        EXPECT_EQ(second.exitCode(), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return handedOver.size() == 2; }, 5000));
    EXPECT_EQ(handedOver, QStringList({"Abbey Road", ""}));
}

// A start that cannot make its lock file is no second start: it shows no
// window and knows the real cause, for the program to say and end with.
// A settings file that refuses the handle leaves the handle unclaimed.
TEST_F(ArtgalleryWindowTest, AStartThatCannotGoOnKnowsWhy)
{
    fillLibrary();
    const QString lock = dataDir + "/Artgallery.lock";
    SingleInstance::setLockFault([&](const QString &path) { return path == lock ? EROFS : 0; });
    {
        ArtgalleryProgram start(context());
        EXPECT_FALSE(start.start("Gold"));
        EXPECT_EQ(start.window(), nullptr);
        EXPECT_EQ(start.failure(),
                  "Die Sperrdatei " + lock + " kann nicht angelegt werden: " + shell::systemText(EROFS));
    }
    SingleInstance::setLockFault(nullptr);

    const QString ini = dataDir + "/tavolier4.ini";
    ini::setWriteFault([&](const QString &path) { return path == ini; });
    testing::internal::CaptureStderr();
    ArtgalleryProgram start(context());
    const bool started = start.start("Gold");
    const std::string said = testing::internal::GetCapturedStderr();
    ini::setWriteFault(nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(start.failure(), "");
    EXPECT_EQ(ini::GetPrivateProfileString("Global", "MessageHandle.Artgallery", "none", ini), "none");
    EXPECT_NE(said.find("[Global] MessageHandle.Artgallery in " + ini.toStdString() +
                        " kann nicht geschrieben werden"),
              std::string::npos)
        << said;
}

TEST_F(ArtgalleryWindowTest, TheProgramPublishesItsHandleAndStaysAlone)
{
    // The first instance runs here, as the program runs it; the second is
    // the program itself.
    fillLibrary();
    ArtgalleryProgram first(context());
    ASSERT_TRUE(first.start("Gold"));
    const QString ini = dataDir + "/tavolier4.ini";
    const qint32 handle =
        ini::GetPrivateProfileString("Global", "MessageHandle.Artgallery", "0", ini).toInt();
    EXPECT_GT(handle, 0);
    EXPECT_TRUE(IsMsgWindow(handle));
    ASSERT_TRUE(waitUntil([&] { return first.window()->windowTitle() == "Gold"; }, 15000));

    QProcess second;
    second.start(binDir() + "/Artgallery", {"Help"});
    EXPECT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The running instance got the command line and selected its entry.
    EXPECT_TRUE(waitUntil([&] { return first.window()->windowTitle() == "Help"; }, 5000))
        << first.window()->windowTitle().toStdString();
    EXPECT_EQ(ini::GetPrivateProfileString("Global", "MessageHandle.Artgallery", "0", ini).toInt(), handle);
}

TEST_F(ArtgalleryWindowTest, CoverSearchTakesPicturesOutOfTheAudioFiles)
{
    // Two tracks with a picture in their files; the second shows the first
    // one's picture. A third file has none, a fourth is missing.
    const QString music = freshDir("music") + "/";
    const QString jpeg = writeCover("source.jpg", {200, 200}, "JPG", Qt::green);
    for (const char *name : {"one.mp3", "two.mp3", "plain.mp3"}) {
        ASSERT_TRUE(QFile::copy(sourcePath("tests/fixtures/levels.mp3"), music + name));
        QFile::setPermissions(music + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    for (const char *name : {"one.mp3", "two.mp3"}) {
        audiogenie::AudioGenie tags;
        ASSERT_TRUE(tags.OpenFile(music + name));
        ASSERT_TRUE(tags.AddPicture(jpeg, "cover", 3, 0, 0));
        ASSERT_TRUE(tags.SaveTags(music + name));
    }
    const auto track = [&](const char *fid, const char *file, const char *image) {
        db->addTrack("Artist", fid, {{"FID", fid}, {"Path", music}, {"DName", file}, {"Image", image}});
    };
    track("1001", "one.mp3", "");
    track("1002", "two.mp3", "1001.jpg");
    track("1003", "plain.mp3", "");
    track("1004", "gone.mp3", "");
    track("../../x", "one.mp3", ""); // a key that would lead out of the cover folder
    track("10\n05", "one.mp3", "");  // a key with a line break: escaped in the file name

    frmFindCover dialog(context());
    dialog.show();
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialog.isVisible(); }, 20000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.progressBar()->maximum(), 7);
    EXPECT_EQ(dialog.search().coversFound(), 3);
    EXPECT_TRUE(QFile::exists(imageDir() + "1001.jpg"));
    EXPECT_TRUE(QFile::exists(imageDir() + "10\\n05.jpg"));
    EXPECT_TRUE(QFile::exists(imageDir() + "1002.jpg"));
    EXPECT_FALSE(QFile::exists(imageDir() + "1003.jpg"));
    EXPECT_FALSE(QFile::exists(dataDir + "/x.jpg"));

    jet::Database conn = db->open();
    const auto image = [&](const char *fid) {
        jet::Recordset rs = conn.OpenRecordset("select Image from db_all where FID = ?", {QString(fid)});
        return rs.Fields("Image").AsText();
    };
    EXPECT_EQ(image("1001"), "1001.jpg");
    EXPECT_EQ(image("1002"), "1001.jpg"); // keeps the other track's picture
    EXPECT_EQ(image("1003"), "");
    EXPECT_EQ(image("10\n05"), "10\\n05.jpg");

    // Cancelled before it starts its next track: the walk ends at once.
    QFile::remove(imageDir() + "1001.jpg");
    frmFindCover again(context());
    again.search().start();
    QTest::mouseClick(again.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !again.search().isRunning(); }, 5000));
    EXPECT_EQ(again.search().coversFound(), 0);
}

TEST_F(ArtgalleryWindowTest, CoverSearchTakesTheSkinColoursAtLoad)
{
    writeFile(dataDir + "/Skin/tools.skn",
              R"({"format": "tavolier-skin", "version": 1,
                  "colors": {"readOnlyFore": "#123456", "readOnlyBack": "#654321"},
                  "forms": [{"name": "Form.Tools", "rect": [0, 0, 487, 245]}]})");
    context().settings().SkinFileName = "tools.skn";
    frmFindCover dialog(context());
    const QString sheet = dialog.progressBar()->styleSheet();
    EXPECT_TRUE(sheet.contains("QProgressBar { background-color: #654321")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("chunk { background-color: #123456")) << sheet.toStdString();
}

TEST_F(ArtgalleryWindowTest, ASkinThatCannotBeReadIsLoggedOnceWithFilePlaceAndReason)
{
    // A picture "file" that is a folder: the window, the cover search and
    // the wait overlay each fall back to the built-in skin, and the log
    // says why once.
    QDir().mkpath(dataDir + "/Skin/art/back.png");
    writeFile(dataDir + "/Skin/folder.skn",
              R"({"format": "tavolier-skin", "version": 1,
                  "pictures": [{"name": "back", "file": "art/back.png"}],
                  "forms": [{"name": "Form.Artgallery", "rect": [0, 0, 600, 400]}]})");
    context().settings().SkinFileName = "folder.skn";
    const WarningLog log;
    CoverBrowser browser(context());
    browser.start(QString());
    frmArtgallery window(context(), browser);
    frmFindCover dialog(context());
    FormWait wait(context());
    EXPECT_TRUE(window.skin().IsDefaultSkin());
    const QStringList lines = log.lines().filter("folder.skn");
    ASSERT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains(dataDir + "/Skin/folder.skn")) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(R"(pictures[0] "back")")) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains("ein Ordner")) << lines.first().toStdString();
}

TEST_F(ArtgalleryWindowTest, ASkinWithoutTheWindowsFormGivesTheBuiltInLookAndSaysSo)
{
    // A skin made for the tool windows only: the gallery keeps its tool
    // bar and info bar from the built-in skin (build/screenshots/
    // Artgallery-MissingForm.png), and the log names the missing form.
    writeFile(dataDir + "/Skin/tools.skn",
              R"({"format": "tavolier-skin", "version": 1,
                  "forms": [{"name": "Form.Tools", "rect": [0, 0, 400, 300]}]})");
    context().settings().SkinFileName = "tools.skn";
    const WarningLog log;
    fillLibrary();
    CoverBrowser browser(context());
    browser.start(QString());
    frmArtgallery window(context(), browser);
    window.show();
    ASSERT_TRUE(settled(window, browser));
    EXPECT_TRUE(window.skin().IsDefaultSkin());
    ASSERT_NE(window.skin().SkinObjects(&window), nullptr);
    for (const char *name : {"button.zoom.klein", "button.sort.album", "Text.Interpret"}) {
        const skin::SkinObject *object = window.skin().SkinObjects(&window)->find(name);
        ASSERT_NE(object, nullptr) << name;
        EXPECT_TRUE(object->widget() && object->widget()->isVisible()) << name;
    }
    const QStringList lines = log.lines().filter("tools.skn");
    ASSERT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains("fehlt das Formular \"Form.Artgallery\""))
        << lines.first().toStdString();

    EXPECT_TRUE(screenshot(window, "Artgallery-MissingForm"));
}

TEST_F(ArtgalleryWindowTest, ASkinTooCostlyToDrawNeitherHoldsTheFirstMessageNorGoesUnsaid)
{
    // A polygon of 1,000 points zigzagging across a large picture: drawn as
    // it stands it kept the window from its first message for half a
    // minute. It is refused at once and said once; the built-in skin stands
    // in, and the hand-over of a second start is taken within the wait that
    // began before the program started.
    fillLibrary();
    writeFile(dataDir + "/Skin/zigzag.skn", defaultSkinWith(zigzagPicture()));
    context().settings().SkinFileName = "zigzag.skn";
    const WarningLog log;
    // Everything below, the start included, within one generous wait: drawn
    // as it stood, the skin alone took longer.
    const QDeadlineTimer deadline(30000);
    const auto left = [&] { return int(std::max<qint64>(deadline.remainingTime(), 0)); };
    ArtgalleryProgram first(context());
    ASSERT_TRUE(first.start("Gold"));
    QProcess second;
    second.start(binDir() + "/Artgallery", {"Help"});
    EXPECT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, left()));
    EXPECT_TRUE(waitUntil([&] { return first.window()->windowTitle() == "Help"; }, left()))
        << first.window()->windowTitle().toStdString();
    second.kill(); // when it did not end in time
    second.waitForFinished();
    EXPECT_TRUE(first.window()->skin().IsDefaultSkin());
    const QStringList lines = log.lines().filter("zigzag.skn");
    ASSERT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(
        lines.first().contains(R"(pictures[3] "zigzag" / shapes[0]: the skin's shapes are too much to draw)"))
        << lines.first().toStdString();
}

TEST_F(ArtgalleryWindowTest, WaitOverlayCoversItsOwnerAndTurns)
{
    QWidget owner;
    owner.resize(700, 500);
    owner.show();
    FormWait wait(context());
    wait.ShowMe(&owner);
    EXPECT_EQ(wait.size(), owner.size());
    for (const auto &[value, text] : {std::pair{-5, "0 %"}, {42, "42 %"}, {250, "100 %"}}) {
        wait.SetProzent(value);
        EXPECT_EQ(wait.skinForm()->find("Wait.Prozent")->Text(), text);
    }
    EXPECT_TRUE(waitUntil([&] { return wait.innerAngle() >= 24; }, 20000));
    EXPECT_EQ(wait.outerAngle() * 4, wait.innerAngle());
    EXPECT_FALSE(wait.exitWait());
    wait.CloseMe();
    EXPECT_FALSE(wait.isVisible());
}

} // namespace
} // namespace tvl::test
