// The skin model without windows: the default skin's forms and objects, the
// file format's errors and the fallback to the default skin, pictures, hue
// shift and the off-screen bitmap.
#include "platform/skin/Skin.h"
#include "platform/skin/SkinBitmap.h"
#include "platform/skin/SkinDocument.h"
#include "tests/skin/SkinTestFiles.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WarningLog.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tvl::skin;
using tvl::test::minimalSkin;
using tvl::test::writeFile;

namespace {

// One entry of the table below: a form name, an optional object name inside that form, and the
// kind that object must have. The test reads the table in order, so a missing form stops it at the
// first one.
struct AddressedName {
    // Spelled exactly as the programs write it; lookup ignores case, but the object name check at
    // the end of the loop does not.
    const char *form;
    const char *object; // nullptr: the form alone
    // Checked only when object is set; a form-only entry ignores this field.
    SkinKind kind;
};

// Every form and object the programs address by name.
const AddressedName kAddressed[] = {
    // Window look of the tool windows, frames, message box and buttons.
    {"Form.Tools", nullptr, SkinKind::Form},
    {"form.tools", nullptr, SkinKind::Form},
    {"FrameInfo", nullptr, SkinKind::Form},
    {"TabContainer", nullptr, SkinKind::Form},
    {"LabelInfo", nullptr, SkinKind::Form},
    {"Button", nullptr, SkinKind::Form},
    // Jingle slot panel.
    {"Jingle.Panel", "CheckBox.Play", SkinKind::CheckBox},
    {"Jingle.Panel", "Slider.Volume", SkinKind::Slider},
    {"Jingle.Panel", "Slider.Balance", SkinKind::Slider},
    {"Jingle.Panel", "Value", SkinKind::Text},
    {"Jingle.Panel", "Chanel", SkinKind::Text},
    {"Jingle.Panel", "button.play", SkinKind::Button},
    {"Jingle.Panel", "button.stop", SkinKind::Button},
    // Cover browser window and its colours.
    {"Form.Artgallery", "button.zoom.klein", SkinKind::Button},
    {"Form.Artgallery", "button.zoom.mittel", SkinKind::Button},
    {"Form.Artgallery", "button.zoom.gross", SkinKind::Button},
    {"Form.Artgallery", "button.sort.interpret", SkinKind::Button},
    {"Form.Artgallery", "button.sort.album", SkinKind::Button},
    {"Form.Artgallery", "button.klammern", SkinKind::Button},
    {"Form.Artgallery", "Text.Interpret", SkinKind::Text},
    {"Form.Artgallery", "Text.Album", SkinKind::Text},
    {"Form.Artgallery", "Text.count", SkinKind::Text},
    {"Color", "Artgallery.BackColor", SkinKind::Color},
    {"Color", "Artgallery.GridColor", SkinKind::Color},
    {"Color", "Artgallery.SelectColor", SkinKind::Color},
    {"Color", "Artgallery.TagColor", SkinKind::Color},
    {"Color", "Artgallery.HeaderTextColor", SkinKind::Color},
    {"Color", "GridColorSelGotFocus", SkinKind::Color},
    {"Color", "GridColorSelLostFocus", SkinKind::Color},
    // Cue editor window, monitor panel toolbar and cue-list icons.
    {"form.tools.cuesmith", "button.cuepoints", SkinKind::Button},
    {"form.tools.cuesmith", "button.config", SkinKind::Button},
    {"form.tools.cuesmith", "FormName", SkinKind::Text},
    {"form.tools.cuesmith", "OnActivate", SkinKind::State},
    {"form.tools.cuesmith", "OnDeactivate", SkinKind::State},
    {"framesampler", nullptr, SkinKind::Form},
    {"CUESMITH.Toolbar", "Button.Send.2.Player", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Start", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Zurück", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Vor", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.End", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Pos.Start.Zurück", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Pos.Start.Set", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Pos.Start.Vor", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Pos.Stop.Zurück", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Pos.Stop.Set", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Frame.Pos.Stop.Vor", SkinKind::Button},
    {"CUESMITH.Toolbar", "CheckBox.Play.Direktion", SkinKind::CheckBox},
    {"CUESMITH.Toolbar", "Button.Play.Loop", SkinKind::Button},
    {"CUESMITH.Toolbar", "CheckBox.Sample.Ansicht", SkinKind::CheckBox},
    {"CUESMITH.Toolbar", "Button.Stop", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Goto.Start", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Goto.Pos", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Goto.Stop", SkinKind::Button},
    {"CUESMITH.Toolbar", "Button.Play.All", SkinKind::Button},
    {"CUESMITH.Toolbar", "Display.Position", SkinKind::Text},
    {"CUESMITH.Toolbar", "Display.Positions.Zeiger", SkinKind::Text},
    {"CUESMITH.Toolbar", "Display.Positions.Start", SkinKind::Text},
    {"CUESMITH.Toolbar", "Display.Positions.Stop", SkinKind::Text},
    {"CUESMITH.Toolbar", "Slider.Volume", SkinKind::Slider},
    {"Toolbar.Image", "icon.size", SkinKind::Picture},
    {"Toolbar.Image", "ALL.NEWDOC", SkinKind::Picture},
    {"Toolbar.Image", "ALL.DELETE", SkinKind::Picture},
    {"Toolbar.Image", "ALL.ACTIVATE", SkinKind::Picture},
    // Cover search wait overlay.
    {"Form.Wait", "Wait.Prozent", SkinKind::Text},
    {"Form.Wait", "Wait.Image.Innen", SkinKind::Picture},
    {"Form.Wait", "Wait.Image.Aussen", SkinKind::Picture},
    // Beat finder panel.
    {"Pulsemeter", "button.bpm", SkinKind::Button},
    {"Pulsemeter", "button.play", SkinKind::Button},
    {"Pulsemeter", "button.stop", SkinKind::Button},
    {"Pulsemeter", "button.save", SkinKind::Button},
};

} // namespace

// Walks every addressed name through the built-in document. A form-only entry needs just the form;
// an object entry also needs the object's kind and its exact spelling.
TEST(SkinDefault, DefinesEveryFormAndObjectTheProgramsAddress)
{
    const SkinDocument &doc = SkinDocument::builtIn();
    for (const AddressedName &name : kAddressed) {
        // Labels each failure with the pair, using "-" for a form-only entry, so a failing
        // assertion shows which name it concerns.
        SCOPED_TRACE(std::string(name.form) + " / " + (name.object ? name.object : "-"));
        const SkinObject *form = doc.forms.find(QString::fromUtf8(name.form));
        // ASSERT, not EXPECT: a null form would be dereferenced by the object lookup below, so the
        // test stops here.
        ASSERT_NE(form, nullptr);
        if (!name.object)
            continue;
        const SkinObject *object = form->find(QString::fromUtf8(name.object));
        ASSERT_NE(object, nullptr);
        // find succeeds whatever the case, so the kind and the exact spelling are what show
        // whether the right object was found.
        EXPECT_EQ(object->Kind(), name.kind);
        EXPECT_EQ(object->Name(), QString::fromUtf8(name.object))
            << "the programs compare some names with case";
    }
}

// Byte-for-byte comparison, so any edit to one copy without the other fails here, even whitespace.
TEST(SkinDefault, ProgramFolderCopyIsTheBuiltInSkin)
{
    // The program folder's skin is what the data folder is provisioned from;
    // it must be the same skin the programs fall back to.
    QFile source(tvl::test::sourcePath(QStringLiteral("resources/Skin/tavolier.skn")));
    QFile builtIn(SkinDocument::builtInPath());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    // readAll on both files; an open failure has already stopped the test through the ASSERTs
    // above.
    EXPECT_EQ(source.readAll(), builtIn.readAll());
}

// Uses a default-constructed Skin, which serves the built-in skin; no file is loaded.
TEST(SkinDefault, IconTemplatesGiveSizeMaskAndCutOuts)
{
    Skin skin;
    // Item throws Error on an unknown name, so these lookups need no null checks.
    const SkinObject *iconForm = skin.SkinForms().Item(QStringLiteral("Toolbar.Image"));
    const SkinObject *size = iconForm->Item(QStringLiteral("icon.size"));
    const SkinObject *newDoc = iconForm->Item(QStringLiteral("ALL.NEWDOC"));
    // The icon size and every icon's cut-out agree, so icons fill the list.
    EXPECT_GT(size->Rect().width(), 0);
    // The cut-out in the picture reference and icon.size's rectangle must match in both width and
    // height.
    EXPECT_EQ(newDoc->Picture().source.width(), size->Rect().width());
    EXPECT_EQ(newDoc->Picture().source.height(), size->Rect().height());

    // Rendering the template on the mask colour as the icon loader does:
    // the background shows where the icon is transparent, the icon elsewhere.
    const QColor mask = skinColorToQColor(size->Color());
    const SkinPictureRef ref = newDoc->Picture();
    SkinBitmap bitmap;
    // The bitmap is exactly one icon in size, and target covers all of it from the origin.
    bitmap.Create(ref.source.width(), ref.source.height());
    const SkinRect target{0, 0, ref.source.width(), ref.source.height()};
    // Fills the background first, so anything the Draw call in mode 1 leaves uncovered keeps the
    // mask colour.
    bitmap.FillRect(0, target, mask);
    // The source offset is the cut-out's top-left corner inside the shared picture; without it the
    // icon would come from the picture's corner.
    bitmap.Draw(1, target, skin.SkinPictures().Item(ref.picture), QPoint(ref.source.left, ref.source.top));
    const QImage icon = bitmap.Picture();
    // The corner pixel keeps the mask colour and the centre pixel differs from it, which shows
    // that the cut-out is transparent at its edge and drawn in its middle.
    EXPECT_EQ(icon.pixelColor(0, 0), mask);
    EXPECT_NE(icon.pixelColor(8, 8), mask);
    // The icons' smoothed edges are blended onto the mask colour and only its
    // exact pixels turn transparent: a mask of the window's colour keeps those
    // edges from showing as a coloured fringe on the toolbar.
    EXPECT_EQ(mask, skin.document().windowColor);

    // Mode 0 copies the template with its transparency instead.
    bitmap.Draw(0, target, skin.SkinPictures().Item(ref.picture), QPoint(ref.source.left, ref.source.top));
    // The same bitmap is drawn over in mode 0; its corner reads alpha 0, so that mode replaces the
    // mask colour with the template's own transparency instead of blending onto it.
    EXPECT_EQ(bitmap.Picture().pixelColor(0, 0).alpha(), 0);
}

// Item and find differ on unknown names: Item throws Error, while find (used elsewhere) returns
// nullptr.
TEST(SkinForms, NamesAreComparedWithoutCase)
{
    Skin skin;
    SkinObject *form = skin.SkinForms().Item(QStringLiteral("Form.Tools"));
    // Lookups in any case return the same pointer, not an equal copy.
    EXPECT_EQ(skin.SkinForms().Item(QStringLiteral("FORM.TOOLS")), form);
    EXPECT_EQ(skin.SkinForms().Item(QStringLiteral("form.tools")), form);
    // Lookup in lower case still hands back the object with its stored spelling.
    EXPECT_EQ(
        skin.SkinForms().Item(QStringLiteral("jingle.panel"))->Item(QStringLiteral("checkbox.play"))->Name(),
        QStringLiteral("CheckBox.Play"));
    // Both form and object lookups throw for unknown names.
    EXPECT_THROW(skin.SkinForms().Item(QStringLiteral("No.Such.Form")), Error);
    EXPECT_THROW(form->Item(QStringLiteral("No.Such.Object")), Error);
}

TEST(SkinFile, ColoursKeepRedInTheHighBytesAndPaletteNamesResolve)
{
    // freshDir gives each test its own folder, so files written here cannot clash with other
    // tests.
    const QString dir = tvl::test::freshDir();
    const QString path = writeFile(dir, QStringLiteral("c.skn"),
                                   minimalSkin(R"([{ "name": "Color", "objects": [
        { "name": "One", "kind": "color", "color": "#102030", "textColor": "@mint" } ] }])",
                                               R"("palette": { "mint": "#a0b0c0" },)"));
    Skin skin;
    // The loader's message is printed if the load fails, so a broken minimalSkin template shows
    // why.
    ASSERT_TRUE(skin.LoadSkin(path)) << skin.LastError().toStdString();
    // A loaded file is not the default skin; the malformed-file test checks the reverse.
    EXPECT_FALSE(skin.IsDefaultSkin());
    const SkinObject *one = skin.SkinForms().Item(QStringLiteral("Color"))->Item(QStringLiteral("One"));
    // "#102030" becomes 0x102030: red takes the high byte, as in the written text.
    EXPECT_EQ(one->Color(), 0x102030);
    // "@mint" is replaced by the palette's "#a0b0c0" when the file loads, giving 0xa0b0c0.
    EXPECT_EQ(one->TextColor(), 0xa0b0c0);
    // Converting back splits 0x102030 into red 0x10, green 0x20 and blue 0x30.
    EXPECT_EQ(skinColorToQColor(one->Color()), QColor(0x10, 0x20, 0x30));
}

TEST(SkinFile, MalformedFileIsReportedAndTheDefaultSkinUsed)
{
    // One bad skin, and a piece of text the loader's error message must contain.
    struct Case {
        const char *label;
        QByteArray content; // empty: no file at all
        // Matched as a substring, so the rest of the message may change freely.
        const char *expected;
    };
    // A one-form template; OBJ is replaced by each case's object text, so each case varies one
    // object.
    const QByteArray form = R"([{ "name": "A", "rect": [0, 0, 10, 10], "objects": [ OBJ ] }])";
    auto withObject = [&](const QByteArray &object) {
        return minimalSkin(QByteArray(form).replace("OBJ", object));
    };
    const Case cases[] = {
        {"missing file", {}, "nicht vorhanden"},
        {"not JSON", "{ \"format\": \"tavolier-skin\",\n  \"version\": 1,\n  oops }", "line 3"},
        {"wrong format", R"({ "format": "other", "version": 1, "forms": [] })", "not a skin file"},
        {"newer version", R"({ "format": "tavolier-skin", "version": 2, "forms": [] })", "version 2"},
        {"no forms", minimalSkin("[]"), "at least one form"},
        {"unknown kind", withObject(R"({ "name": "x", "kind": "buton", "rect": [0, 0, 1, 1] })"),
         "unknown kind \"buton\""},
        {"misspelt key",
         withObject(R"({ "name": "x", "kind": "button", "rect": [0, 0, 1, 1], "tooltip": "t" })"),
         "unknown key \"tooltip\""},
        {"object without rect", withObject(R"({ "name": "x", "kind": "button" })"), "needs a \"rect\""},
        {"bad rect", withObject(R"({ "name": "x", "kind": "button", "rect": [0, 0, 1] })"),
         "[x, y, width, height]"},
        {"bad colour", withObject(R"({ "name": "x", "kind": "color", "color": "red" })"), "is not a colour"},
        {"unknown palette name",
         withObject(R"({ "name": "x", "kind": "text", "rect": [0, 0, 1, 1], "style": "color: @nope;" })"),
         "@nope"},
        {"missing picture",
         withObject(
             R"({ "name": "x", "kind": "picture", "rect": [0, 0, 1, 1], "picture": { "name": "p" } })"),
         "no picture named \"p\""},
        {"duplicate form", minimalSkin(R"([{ "name": "Same" }, { "name": "SAME" }])"), "second form"},
        {"colours not an object", minimalSkin(R"([{ "name": "A" }])", R"("colors": "#000000",)"),
         "\"colors\" must be"},
        {"pictures not a list", minimalSkin(R"([{ "name": "A" }])", R"("pictures": { "name": "p" },)"),
         "\"pictures\" must be a list"},
        {"picture outside the skin folder",
         minimalSkin(R"([{ "name": "A" }])",
                     R"("pictures": [ { "name": "p", "file": "../elsewhere.png" } ],)"),
         "outside the skin's folder"},
    };
    // Each case runs in its own folder, so a file from one case cannot satisfy another.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString dir = tvl::test::freshDir();
        // Empty content means no bad file is written at all, so the path names a file that does
        // not exist.
        const QString path = c.content.isEmpty() ? QDir(dir).filePath(QStringLiteral("none.skn"))
                                                 : writeFile(dir, QStringLiteral("bad.skn"), c.content);
        Skin skin;
        // A good skin with a form named Only is loaded first, so the checks below can show that a
        // failed load drops it rather than keeping the previous skin.
        ASSERT_TRUE(skin.LoadSkin(
            writeFile(dir, QStringLiteral("good.skn"), minimalSkin(R"([{ "name": "Only" }])"))));
        EXPECT_FALSE(skin.LoadSkin(path));
        // The message must name the file that failed, not only the fault.
        EXPECT_TRUE(skin.LastError().contains(path)) << skin.LastError().toStdString();
        EXPECT_TRUE(skin.LastError().contains(QString::fromUtf8(c.expected)))
            << skin.LastError().toStdString();
        // The program goes on with the default skin, never without controls.
        EXPECT_TRUE(skin.IsDefaultSkin());
        // Only came from the earlier good skin; its absence shows that the failed load replaced it
        // rather than keeping it.
        EXPECT_EQ(skin.SkinForms().find(QStringLiteral("Only")), nullptr);
        // A built-in form is present again, so windows still find their controls.
        EXPECT_NE(skin.SkinForms().find(QStringLiteral("Jingle.Panel")), nullptr);
    }
}

TEST(SkinFile, PictureFilesBesideTheSkinAreTurnedByTheHueShift)
{
    const QString dir = tvl::test::freshDir();
    // Two pixels: pure red (hue 0) and a grey with no saturation.
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixelColor(0, 0, QColor(255, 0, 0));
    picture.setPixelColor(1, 0, QColor(128, 128, 128));
    // The picture sits in a subfolder; its "file" path is relative to the skin file's folder.
    QDir(dir).mkpath(QStringLiteral("art"));
    ASSERT_TRUE(picture.save(QDir(dir).filePath(QStringLiteral("art/p.png"))));
    const QString path =
        writeFile(dir, QStringLiteral("s.skn"),
                  minimalSkin(R"([{ "name": "A", "objects": [
        { "name": "Pic", "kind": "picture", "rect": [0, 0, 1, 1], "picture": { "name": "p", "rect": [1, 0, 1, 1] } } ] }])",
                              R"("hueShift": 120, "pictures": [ { "name": "p", "file": "art/p.png" } ],)"));
    Skin skin;
    ASSERT_TRUE(skin.LoadSkin(path)) << skin.LastError().toStdString();
    // The shift is stored as written and is also applied to the loaded image.
    EXPECT_EQ(skin.SkinPictures().HueShift(), 120);
    const QImage loaded = skin.SkinPictures().Item(QStringLiteral("p")).Image();
    // A red hue of 0 shifted by 120 degrees gives 120, pure green.
    EXPECT_EQ(loaded.pixelColor(0, 0), QColor(0, 255, 0));     // red turned by 120 degrees
    EXPECT_EQ(loaded.pixelColor(1, 0), QColor(128, 128, 128)); // grey has no hue
    const SkinPictureRef ref =
        skin.SkinForms().Item(QStringLiteral("A"))->Item(QStringLiteral("Pic"))->Picture();
    // p is the first and only entry of the file's picture list, and the reference holds its index,
    // 0.
    EXPECT_EQ(ref.picture, 0);
    // pictureImage cuts out the reference's rectangle, so pixel (0, 0) of the result is the
    // picture's second pixel, unchanged grey.
    EXPECT_EQ(skin.pictureImage(ref).pixelColor(0, 0), QColor(128, 128, 128));
}

TEST(SkinFile, ExtremeNumbersAreTakenForWhatTheyCanMean)
{
    // Each damaged skin loads and lays out; what it hands on lies within a
    // screen's range, its arcs' angles on their circle, its hue shift as
    // written.
    const QByteArray drawn =
        R"("pictures": [ { "name": "d", "width": 16, "height": 16, "shapes": [ SHAPE ] } ],)";
    // Places one shape inside a drawn 16 by 16 picture on a 100 by 50 form; SHAPE is replaced by
    // the case's text.
    auto withShape = [&](const QByteArray &shape) {
        return minimalSkin(R"([{ "name": "A", "rect": [0, 0, 100, 50] }])",
                           QByteArray(drawn).replace("SHAPE", shape));
    };
    // Puts one object named x in form A; the bottom-of-range case also passes its own extreme form
    // rectangle.
    auto withObject = [&](const QByteArray &object, const QByteArray &formRect = "[0, 0, 100, 50]") {
        return minimalSkin(R"([{ "name": "A", "rect": )" + formRect + R"(, "objects": [ )" + object +
                           " ] }]");
    };
    // The clamp limit for coordinates and sizes; the expected rectangles below are built from it.
    constexpr int screen = SkinRect::MaxCoordinate;
    // Per case: the skin text, the hue shift it must keep, and the rectangle object x must end up
    // with.
    const struct {
        const char *label;
        QByteArray content;
        // Kept exactly, even at the limits of int; only the drawn colours wrap it around the
        // circle.
        int hueShift;
        SkinRect objectRect; // of object "x", when there is one
    } cases[] = {
        {"arc start and span at the top",
         withShape(R"({ "shape": "arc", "rect": [0, 0, 16, 16], "start": 2147483647,
             "span": 2147483647, "stroke": "#ffffff" })"),
         0,
         {}},
        {"arc start and span at the bottom",
         withShape(R"({ "shape": "arc", "rect": [0, 0, 16, 16],
             "start": -2147483648, "span": -2147483648, "stroke": "#ffffff" })"),
         0,
         {}},
        {"pen width, radius and shape rectangle at the top",
         withShape(R"({ "shape": "rect", "rect": [2147483647, 2147483647, 2147483647, 2147483647],
             "radius": 2147483647, "stroke": "#ffffff", "width": 2147483647 })"),
         0,
         {}},
        {"points far away",
         withShape(R"({ "shape": "polygon", "points": [1e308, -1e308, 0, 0, 5, 5],
             "fill": "#ffffff" })"),
         0,
         {}},
        {"hue shift at the top",
         minimalSkin(R"([{ "name": "A" }])", R"("hueShift": 2147483647,)"),
         2147483647,
         {}},
        {"hue shift at the bottom",
         minimalSkin(R"([{ "name": "A" }])", R"("hueShift": -2147483648,)"),
         -2147483647 - 1,
         {}},
        {"object rectangle at the top",
         withObject(
             R"({ "name": "x", "kind": "button", "rect": [2147483647, 2147483647, 2147483647, 2147483647] })"),
         0,
         {screen, screen, 2 * screen, 2 * screen}},
        {"object rectangle at the bottom",
         withObject(R"({ "name": "x", "kind": "label", "rect": [-2147483648, -2147483648, 0, 0] })",
                    "[-2147483648, -2147483648, 2147483647, 2147483647]"),
         0,
         {-screen, -screen, -screen, -screen}},
        {"slider over the whole range",
         withObject(R"({ "name": "x", "kind": "slider", "rect": [0, 0, 10, 10], "min": -2147483648,
             "max": 2147483647, "value": 2147483647 })"),
         0,
         {0, 0, 10, 10}},
    };
    // Every case must load without error; an extreme number is clamped or wrapped, never rejected.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString dir = tvl::test::freshDir();
        Skin skin;
        ASSERT_TRUE(skin.LoadSkin(writeFile(dir, QStringLiteral("s.skn"), c.content)))
            << skin.LastError().toStdString();
        // In the bottom case the expected value is written -2147483647 - 1 because 2147483648 does
        // not fit an int, so a negated literal would not be an int.
        EXPECT_EQ(skin.SkinPictures().HueShift(), c.hueShift);
        // Every picture, including one drawn from extreme shapes, must still give a non-null
        // image.
        for (int i = 0; i < skin.SkinPictures().Count(); ++i)
            EXPECT_FALSE(skin.SkinPictures().Item(i).Image().isNull());
        SkinObject *form = skin.SkinForms().Item(QStringLiteral("A"));
        const SkinRect r = form->Rect();
        // The form stays on a screen: its left edge within plus or minus MaxCoordinate and its
        // width from 0 to MaxCoordinate.
        EXPECT_TRUE(r.left >= -screen && r.left <= screen && r.width() >= 0 && r.width() <= screen);
        // Only object cases have an x; for the others find returns nullptr and the block is
        // skipped.
        if (SkinObject *x = form->find(QStringLiteral("x"))) {
            EXPECT_EQ(x->Rect(), c.objectRect);
            if (x->Kind() == SkinKind::Slider) {
                // From min to max spans more than an int holds, yet the position must still equal
                // the value at the top of the range.
                EXPECT_EQ(x->SliderPosition(), 2147483647);
            }
        }
        // Put on a window and laid out at another size than its own.
        QWidget host;
        // A real widget gets the form, so the clamped values reach layout and painting.
        ASSERT_NE(skin.ApplySkinForm(&host, QStringLiteral("A")), nullptr);
        // 300 by 200 differs from the form's own 100 by 50, so the form's contents are laid out at
        // a new size.
        host.resize(300, 200);
        // grab renders the widget into a pixmap, which forces every object to paint with its
        // clamped values.
        host.grab();
    }
}

TEST(SkinFile, APictureIsReadOnlyFromARegularFile)
{
    // A pipe named as a picture file would block the program at start until
    // something wrote to it: it is refused like a missing picture, whether
    // the skin names it or a program replaces a picture by it.
    const QString dir = tvl::test::freshDir();
    // The path in the system's file-name encoding, as mkfifo and open need it.
    const QByteArray pipe = QFile::encodeName(QDir(dir).filePath(QStringLiteral("pipe.png")));
    // mkfifo returns 0 on success; the pipe is created with owner-only access.
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    // A folder whose name looks like a picture file, refused the same way as the pipe.
    QDir(dir).mkdir(QStringLiteral("folder.png"));
    // Rewrites s.skn to name the given file as picture p and returns a call that loads it. The
    // path is captured by value, so the call does not depend on this lambda.
    const auto skinNaming = [&](const char *name) {
        const QString path =
            writeFile(dir, QStringLiteral("s.skn"),
                      minimalSkin(R"([{ "name": "A" }])", R"("pictures": [ { "name": "p", "file": ")" +
                                                              QByteArray(name) + R"(" } ],)"));
        // Wrapped in std::function so skin loads and the direct picture load below share one case
        // type.
        return std::function<void()>([path] { SkinDocument::load(path); });
    };
    // Every case must end in the same "cannot read" error, whichever way the file is reached.
    const struct {
        const char *label;
        std::function<void()> load;
    } cases[] = {
        {"skin naming a pipe", skinNaming("pipe.png")},
        {"skin naming a folder", skinNaming("folder.png")},
        {"picture replaced by a pipe",
         [&] { SkinPicture(QStringLiteral("p"), QImage()).LoadFromFile(QFile::decodeName(pipe)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Loaded beside the test, so a load that hangs on the pipe fails here
        // instead of stopping the run: a writer then lets it go.
        auto loading = std::async(std::launch::async, [&c] {
            try {
                c.load();
                // An empty string means the load did not throw; it then fails the "cannot read"
                // check below.
                return QString();
            } catch (const Error &e) {
                return e.message();
            }
        });
        // Ten seconds; a refused pipe returns at once, so only a load that is waiting on the
        // pipe's open reaches this limit.
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the load hangs on the pipe";
            // Opening the pipe for writing, without blocking, releases a reader waiting in open,
            // and closing it gives that reader end of file. Without this step, get below would
            // wait for ever.
            const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // get waits for the thread in either case, so the future never outlives the case it
        // belongs to.
        const QString error = loading.get();
        EXPECT_TRUE(error.contains(QStringLiteral("cannot read"))) << error.toStdString();
    }
}

TEST(SkinFile, EveryFileAStyleNamesIsReadAsPictureFilesAre)
{
    // Qt would open a file a style text names (url(...)) when it first
    // draws with it, blocking on a pipe: the loader reads every such file
    // itself, as it reads picture files, and refuses what they refuse.
    const QString dir = tvl::test::freshDir();
    // One pipe for the whole test; every case and place names it again, and it stays a pipe
    // between loads.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(dir).filePath(QStringLiteral("pipe.png"))).constData(), 0600),
              0);
    QDir(dir).mkdir(QStringLiteral("folder.png"));
    // A link in the skin's folder to a picture outside it.
    const QString outside = tvl::test::freshDir() + QStringLiteral("/outside.png");
    QImage(4, 4, QImage::Format_RGB32).save(outside);
    // The link itself sits inside the folder; only following it shows that it leads out, so the
    // loader must resolve links.
    ASSERT_TRUE(QFile::link(outside, QDir(dir).filePath(QStringLiteral("link.png"))));
    // Each name is a style text and a piece of the expected message. The escaped spellings of url
    // must still be found, as Qt would read them, and the quoted style sheet inside a property is
    // named as quoted text rather than searched.
    const struct {
        const char *label;
        QByteArray style;
        const char *expected;
    } names[] = {
        {"a pipe", "background-image: url(pipe.png);", "es ist eine Pipe"},
        // Qt reads a letter written as a CSS escape as the letter itself.
        {"a pipe, url with a hex escape", R"(background-image: u\72l(pipe.png);)", "es ist eine Pipe"},
        {"a pipe, url with a letter escaped", R"(border-image: u\rl(pipe.png) 0 stretch;)",
         "es ist eine Pipe"},
        {"a pipe, url escaped in six digits and capitals", R"(image: \000055R\4c (pipe.png);)",
         "es ist eine Pipe"},
        {"a style sheet in a quoted text", R"(qproperty-styleSheet: 'QLabel { image: url(pipe.png) }';)",
         "quoted text"},
        {"a link leading out of the skin's folder", "image: url(link.png);", "außerhalb des Ordners"},
        {"a pipe, quoted, in capitals", "border-image: URL( \"pipe.png\" ) 0;", "es ist eine Pipe"},
        {"a pipe behind a folder's name", "image: url('sub/../pipe.png');", "es ist eine Pipe"},
        {"a folder", "image: url(folder.png);", "ein Ordner"},
        {"a missing file", "image: url(none.png);", "nicht vorhanden"},
        {"a file outside the skin's folder", "image: url(../elsewhere.png);", "outside the skin's folder"},
        {"an absolute path", "image: url(/dev/zero);", "outside the skin's folder"},
        {"a name Qt reads otherwise", R"(image: url(pi\pe.png);)", "backslash"},
        {"an open url", "image: url(pipe.png", "not closed"},
    };
    // Each place a skin holds style text.
    const struct {
        // Used in the failure trace.
        const char *label;
        // Builds a whole skin with the style placed at one spot.
        std::function<QByteArray(const QByteArray &)> skin;
    } places[] = {
        {"skin style sheet",
         [](const QByteArray &style) {
             // The skin-wide style sheet sits beside the forms, not inside any form.
             return minimalSkin(R"([{ "name": "A" }])", "\"styleSheet\": \"QLabel { " + style + " }\",");
         }},
        {"form style sheet",
         [](const QByteArray &style) {
             return minimalSkin(R"([{ "name": "A", "styleSheet": "QLabel { )" + style + R"( }" }])");
         }},
        {"object style",
         [](const QByteArray &style) {
             // The style of object x on form A.
             return minimalSkin(
                 R"([{ "name": "A", "objects": [ { "name": "x", "kind": "text", "rect": [0, 0, 1, 1], "style": ")" +
                 style + R"(" } ] }])");
         }},
        {"object state",
         [](const QByteArray &style) {
             // The first state is harmless and the second holds the style, so the loader must
             // check every state, not only the first.
             return minimalSkin(
                 R"([{ "name": "A", "objects": [ { "name": "x", "kind": "text", "rect": [0, 0, 1, 1], "states": [ "color: red;", ")" +
                 style + R"(" ] } ] }])");
         }},
    };
    // Every name at every place: 14 names times 4 places gives 56 loads, each of which must fail.
    for (const auto &place : places) {
        for (const auto &name : names) {
            SCOPED_TRACE(std::string(place.label) + ", " + name.label);
            // The style written as a JSON text.
            const QByteArray style = QByteArray(name.style).replace("\\", "\\\\").replace("\"", "\\\"");
            // The same file name is overwritten in each round, so every error names this one path.
            const QString path = writeFile(dir, QStringLiteral("style.skn"), place.skin(style));
            // path is copied into the thread, and the Skin lives only there, so a load that hangs
            // touches nothing the loop goes on to change.
            auto loading = std::async(std::launch::async, [path] {
                Skin skin;
                return skin.LoadSkin(path) ? QString() : skin.LastError();
            });
            // Same release as in the picture test: a non-blocking writer lets a reader stuck on
            // the pipe finish.
            if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "the load hangs on the pipe";
                const int fd =
                    ::open(QFile::encodeName(QDir(dir).filePath(QStringLiteral("pipe.png"))).constData(),
                           O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            const QString error = loading.get();
            // A load that succeeded returns an empty string, so it fails both checks.
            EXPECT_TRUE(error.contains(QString::fromUtf8(name.expected))) << error.toStdString();
            EXPECT_TRUE(error.contains(path)) << error.toStdString();
        }
    }
}

// The file holds only Form.Tools and Jingle.Panel; the windows ask for those and for forms it
// lacks.
TEST(SkinFile, ASkinWithoutAFormAWindowNeedsGivesTheBuiltInSkin)
{
    // A skin fit for one program (a jingle panel and a tool window) read by
    // the windows of others: each window that lacks its form says which and
    // gets the built-in skin, which has every form; one that finds its
    // forms keeps the file's skin.
    const QString dir = tvl::test::freshDir();
    // Two forms, matched below in several spellings, since lookup ignores case.
    const QString path = writeFile(dir, QStringLiteral("jingles.skn"),
                                   minimalSkin(R"([{ "name": "Form.Tools" }, { "name": "Jingle.Panel" }])"));
    // Per window: the forms it asks for, and the form its error must name.
    const struct {
        const char *window;
        QStringList forms;
        const char *missing; // nullptr: none
    } windows[] = {
        {"Artgallery", {QStringLiteral("Form.Artgallery")}, "Form.Artgallery"},
        {"Cuesmith tool bar", {QStringLiteral("CUESMITH.Toolbar")}, "CUESMITH.Toolbar"},
        {"Intake message box",
         {QStringLiteral("form.tools"), QStringLiteral("TabContainer"), QStringLiteral("LabelInfo")},
         "TabContainer"},
        {"Stingerdeck panel", {QStringLiteral("jingle.panel")}, nullptr},
        {"Stingerdeck window", {QStringLiteral("Form.Tools")}, nullptr},
        {"a second Artgallery window", {QStringLiteral("Form.Artgallery")}, "Form.Artgallery"},
    };
    // Collects the warnings written while the loop runs; lines() reads them back after it.
    const tvl::test::WarningLog log;
    for (const auto &w : windows) {
        SCOPED_TRACE(w.window);
        Skin skin;
        // The second argument lists the forms the window needs; any of them absent from the file
        // makes the load fail.
        const bool loaded = skin.LoadSkin(path, w.forms);
        // The load succeeds exactly when no form is missing, and a failed load leaves the built-in
        // skin in place.
        EXPECT_EQ(loaded, w.missing == nullptr);
        EXPECT_EQ(skin.IsDefaultSkin(), w.missing != nullptr);
        // Every requested form is found either way: in the file, or in the built-in skin after the
        // fallback.
        for (const QString &form : w.forms)
            EXPECT_NE(skin.SkinForms().find(form), nullptr) << form.toStdString();
        if (w.missing) {
            EXPECT_TRUE(skin.LastError().contains(path)) << skin.LastError().toStdString();
            // The message names the missing form in quotes. For the message box that is
            // TabContainer, since form.tools is present.
            EXPECT_TRUE(skin.LastError().contains(
                QStringLiteral("fehlt das Formular \"%1\"").arg(QString::fromLatin1(w.missing))))
                << skin.LastError().toStdString();
        } else {
            // A window that finds its forms keeps the file's skin and has no error.
            EXPECT_TRUE(skin.LastError().isEmpty()) << skin.LastError().toStdString();
        }
    }
    // One line for each missing form, however many windows meet it.
    const QStringList lines = log.lines().filter(path);
    // Three lines, though the message box lacks two forms and two windows miss Form.Artgallery:
    // the second Artgallery window adds no line.
    ASSERT_EQ(lines.size(), 3) << log.lines().join(QLatin1Char('\n')).toStdString();
    // The lines come in the order the windows met their missing forms.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"Form.Artgallery\"")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\"CUESMITH.Toolbar\"")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("\"TabContainer\"")));
}

TEST(SkinPictures, RegisteredPicturesReplaceByNameAndRoundTripThroughFiles)
{
    Skin skin;
    // Count before Add, to show that a new name is appended at the end.
    const int count = skin.SkinPictures().Count();
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    // A new name gets the next index, equal to the old count.
    const int index = skin.SkinPictures().Add(QStringLiteral("wait.img.innen"), image);
    EXPECT_EQ(index, count);
    image.fill(QColor(40, 50, 60));
    // The same name in other case replaces the picture at its index instead of adding one.
    EXPECT_EQ(skin.SkinPictures().Add(QStringLiteral("WAIT.IMG.INNEN"), image), index);

    const QString file = QDir(tvl::test::freshDir()).filePath(QStringLiteral("p.png"));
    // The saved picture must hold the replacement's colour, not the first fill.
    skin.SkinPictures().Item(index).Save(file);
    // An empty image to start with, so the pixel read below can only come from the file.
    SkinPicture reread(QStringLiteral("copy"), {});
    reread.LoadFromFile(file);
    // The round trip keeps the exact colour of the second fill.
    EXPECT_EQ(reread.Image().pixelColor(0, 0), QColor(40, 50, 60));
    // Loading a missing file throws Error.
    EXPECT_THROW(reread.LoadFromFile(file + QStringLiteral(".missing")), Error);
    // An index past the end throws Error rather than returning a picture.
    EXPECT_THROW(skin.SkinPictures().Item(count + 5), Error);
}
