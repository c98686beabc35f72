// Forms put onto widgets: the widgets made for the objects, properties shown
// on them, the events with the objects' names, anchors and form events.
#include "platform/skin/Skin.h"
#include "platform/skin/SkinColors.h"
#include "platform/skin/SkinLabel.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TextContrast.h"
#include "tests/support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace tvl::skin;

namespace {

// Records every skin event as one line: "Event Name value...".
struct EventLog {
    // Mouse events record only the button value, never the coordinates. CheckBoxChange records
    // CheckValue as read when the signal arrives. Slider events record the position passed with
    // the signal.
    explicit EventLog(Skin &skin)
    {
        QObject::connect(&skin, &Skin::ButtonClick, [this](SkinObject *o) { add("ButtonClick", o); });
        QObject::connect(&skin, &Skin::CheckBoxChange,
                         [this](SkinObject *o) { add("CheckBoxChange", o, {o->CheckValue()}); });
        QObject::connect(&skin, &Skin::MouseDown,
                         [this](SkinObject *o, int b, int, int) { add("MouseDown", o, {b}); });
        QObject::connect(&skin, &Skin::MouseUp,
                         [this](SkinObject *o, int b, int, int) { add("MouseUp", o, {b}); });
        QObject::connect(&skin, &Skin::MouseMove,
                         [this](SkinObject *o, int b, int, int) { add("MouseMove", o, {b}); });
        QObject::connect(&skin, &Skin::MouseEnter, [this](SkinObject *o) { add("MouseEnter", o); });
        QObject::connect(&skin, &Skin::SliderScroll,
                         [this](SkinObject *o, int v) { add("SliderScroll", o, {v}); });
        QObject::connect(&skin, &Skin::SliderScrollTrack,
                         [this](SkinObject *o, int v) { add("SliderScrollTrack", o, {v}); });
        // A form event carries its event name as text, so its line ends in that word instead of
        // numbers.
        QObject::connect(&skin, &Skin::FormEvent, [this](SkinObject *o, const QString &e) {
            lines << QStringLiteral("FormEvent %1 %2").arg(o->Name(), e);
        });
    }
    void add(const char *event, SkinObject *object, std::initializer_list<int> values = {})
    {
        QString line = QString::fromLatin1(event) + QLatin1Char(' ') + object->Name();
        for (int v : values)
            line += QLatin1Char(' ') + QString::number(v);
        lines << line;
    }
    QStringList lines;
};

// Returns null both when no object of that name exists and when the object has no widget.
QWidget *widgetOf(SkinObject *root, const char *name)
{
    SkinObject *object = root->find(QString::fromUtf8(name));
    return object ? object->widget() : nullptr;
}

// Visits depth first, each object before its children, leaving out the object it starts from.
void walk(SkinObject *object, const std::function<void(SkinObject *)> &visit)
{
    for (int i = 0; i < object->Count(); ++i) {
        visit(object->ItemAt(i));
        walk(object->ItemAt(i), visit);
    }
}

} // namespace

TEST(SkinApply, FormCreatesItsObjectsWithRectanglesTextsAndToolTips)
{
    Skin skin;
    QWidget host;
    host.resize(320, 269);
    // The form is asked for in lower case, yet the root carries the form's own spelling, so form
    // names are matched regardless of case.
    SkinObject *root = skin.ApplySkinForm(&host, QStringLiteral("jingle.panel"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), QStringLiteral("Jingle.Panel"));
    EXPECT_EQ(skin.SkinObjects(&host), root);

    int made = 0;
    walk(root, [&](SkinObject *object) {
        SCOPED_TRACE(object->Name().toStdString());
        QWidget *widget = object->widget();
        ASSERT_NE(widget, nullptr);
        ++made;
        // Widgets of top-level objects sit directly on the host. Nested objects sit on their
        // parent object's widget.
        EXPECT_EQ(widget->parentWidget(), object->parent() == root ? &host : object->parent()->widget());
        EXPECT_EQ(widget->objectName(), object->Name());
        EXPECT_EQ(widget->geometry(), object->Rect().toQRect());
        EXPECT_EQ(widget->toolTip(), object->ToolTip());
        EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << "keys stay with the program's window";
        switch (object->Kind()) {
        case SkinKind::Button:
            ASSERT_NE(qobject_cast<QPushButton *>(widget), nullptr);
            EXPECT_EQ(qobject_cast<QPushButton *>(widget)->text(), object->Text());
            break;
        case SkinKind::CheckBox:
            ASSERT_NE(qobject_cast<QAbstractButton *>(widget), nullptr);
            EXPECT_TRUE(qobject_cast<QAbstractButton *>(widget)->isCheckable());
            break;
        case SkinKind::Slider:
            ASSERT_NE(qobject_cast<QSlider *>(widget), nullptr);
            EXPECT_EQ(qobject_cast<QSlider *>(widget)->value(), object->SliderPosition());
            break;
        case SkinKind::Text:
        case SkinKind::Label:
            ASSERT_NE(qobject_cast<QLabel *>(widget), nullptr);
            EXPECT_EQ(qobject_cast<QLabel *>(widget)->text(), object->Text());
            break;
        default:
            break;
        }
    });
    // At least 7 objects in the panel must have been made and checked.
    EXPECT_GE(made, 7);
    EXPECT_EQ(root->Item(QStringLiteral("button.play"))->ToolTip(),
              QStringLiteral("Jingle von vorn abspielen"));
    // A widget that was never skinned has no instance, even when it is a child of a skinned host.
    EXPECT_EQ(skin.SkinObjects(new QWidget(&host)), nullptr);
}

TEST(SkinApply, PropertiesSetByTheProgramShowOnTheWidgetWithoutEvents)
{
    Skin skin;
    EventLog log(skin);
    QWidget host;
    SkinObject *root = skin.ApplySkinForm(&host, QStringLiteral("Jingle.Panel"));

    SkinObject *value = root->Item(QStringLiteral("Value"));
    // setText alone is followed by Redraw here, and only then is the label's text checked.
    value->setText(QStringLiteral("75 %"));
    value->Redraw();
    EXPECT_EQ(qobject_cast<QLabel *>(value->widget())->text(), QStringLiteral("75 %"));

    SkinObject *play = root->Item(QStringLiteral("CheckBox.Play"));
    play->setCheckValue(1);
    EXPECT_TRUE(qobject_cast<QAbstractButton *>(play->widget())->isChecked());
    EXPECT_EQ(play->CheckValue(), 1);

    SkinObject *volume = root->Item(QStringLiteral("Slider.Volume"));
    volume->setSliderPosition(2000);
    EXPECT_EQ(qobject_cast<QSlider *>(volume->widget())->value(), 2000);
    // The position is clamped to SliderMax, not stored as given.
    volume->setSliderPosition(20000); // beyond the slider's end
    EXPECT_EQ(volume->SliderPosition(), volume->SliderMax());

    SkinObject *stop = root->Item(QStringLiteral("button.stop"));
    stop->setToolTip(QStringLiteral("Halt"));
    stop->setText(QStringLiteral("Aus"));
    EXPECT_EQ(stop->widget()->toolTip(), QStringLiteral("Halt"));
    EXPECT_EQ(qobject_cast<QPushButton *>(stop->widget())->text(), QStringLiteral("Aus"));

    // The rectangle is given as left, top, right, bottom: {10, 20, 60, 50} becomes a widget at
    // (10, 20) with width 60 − 10 = 50 and height 50 − 20 = 30.
    stop->setRect({10, 20, 60, 50});
    EXPECT_EQ(stop->widget()->geometry(), QRect(10, 20, 50, 30));

    // Neither setCheckValue nor setSliderPosition may raise CheckBoxChange or SliderScroll. Only
    // user actions do.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();
}

// The wait overlay turns its rings by reloading their skin pictures from
// files and redrawing the picture objects.
TEST(SkinApply, RedrawShowsAPictureReplacedSinceItWasShown)
{
    Skin skin;
    QWidget host;
    SkinObject *root = skin.ApplySkinForm(&host, QStringLiteral("Form.Wait"));
    QImage frame(64, 64, QImage::Format_ARGB32);
    frame.fill(Qt::red);
    // Add returns the picture's index. The object refers to the picture by that index together
    // with a source rectangle.
    const int index = skin.SkinPictures().Add(QStringLiteral("wait.img.innen"), frame);
    SkinObject *inner = root->Item(QStringLiteral("Wait.Image.Innen"));
    inner->setPicture({index, {0, 0, 64, 64}});
    auto shown = [&] {
        return qobject_cast<QLabel *>(inner->widget())->pixmap().toImage().pixelColor(32, 32);
    };
    EXPECT_EQ(shown(), QColor(Qt::red));

    frame.fill(Qt::blue);
    const QString file = QDir(tvl::test::freshDir()).filePath(QStringLiteral("FileNameInnen.out.png"));
    ASSERT_TRUE(frame.save(file));
    // The picture under the same index gets new content. The object still holds only the index, so
    // it shows the new picture only after a redraw of the root.
    skin.SkinPictures().Item(index).LoadFromFile(file);
    root->Redraw();
    EXPECT_EQ(shown(), QColor(Qt::blue));
}

TEST(SkinApply, AStylePictureShowsWhatItsFileHeldWhenTheSkinWasRead)
{
    // A file a style text names is read with the skin: what Qt draws comes
    // from memory, so the file may change (even into a pipe) afterwards.
    const QString dir = tvl::test::freshDir();
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QDir(dir).filePath(QStringLiteral("dot.png"))));
    QFile skinFile(QDir(dir).filePath(QStringLiteral("dot.skn")));
    ASSERT_TRUE(skinFile.open(QIODevice::WriteOnly));
    skinFile.write(
        R"({ "format": "tavolier-skin", "version": 1, "forms": [ { "name": "A", "rect": [0, 0, 40, 40],
        "objects": [ { "name": "dot", "kind": "text", "rect": [0, 0, 40, 40],
                       "style": "QLabel { background-image: url(dot.png); }" } ] } ] })");
    skinFile.close();
    Skin skin;
    ASSERT_TRUE(skin.LoadSkin(skinFile.fileName())) << skin.LastError().toStdString();
    ASSERT_TRUE(QFile::remove(QDir(dir).filePath(QStringLiteral("dot.png"))));
    // The picture file becomes a pipe after the skin has been read. Any later attempt to open it
    // would block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(dir).filePath(QStringLiteral("dot.png"))).constData(), 0600),
              0);

    QWidget host;
    host.resize(40, 40);
    SkinObject *root = skin.ApplySkinForm(&host, QStringLiteral("A"));
    // Drawing with a style that still named the file would hang on the pipe.
    ASSERT_FALSE(
        root->find(QStringLiteral("dot"))->widget()->styleSheet().contains(QStringLiteral("dot.png")));
    const QImage shown = host.grab().toImage();
    EXPECT_EQ(shown.pixelColor(4, 4), QColor(Qt::red));
    // The 8×8 picture tiles the 40×40 label, so the point (20, 20), in the third tile, is red as
    // well.
    EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::red)); // the picture repeats
}

TEST(SkinApply, ASkinsTextsAndToolTipsShowAsWrittenAndNameNoFile)
{
    // As markup, a text or tool tip could name an image file that Qt would
    // open when it draws it, hanging on a pipe.
    const QString pipe = QDir(tvl::test::freshDir()).filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString written = QStringLiteral("<img src=\"%1\"> Start").arg(pipe);
    QFile skinFile(QDir(tvl::test::freshDir()).filePath(QStringLiteral("text.skn")));
    ASSERT_TRUE(skinFile.open(QIODevice::WriteOnly));
    QJsonObject object{
        {"name", "t"}, {"rect", QJsonArray{0, 0, 80, 20}}, {"text", written}, {"toolTip", written}};
    QJsonArray objects;
    for (const char *kind : {"text", "label", "button"}) {
        object["name"] = QString::fromLatin1(kind);
        object["kind"] = QString::fromLatin1(kind);
        objects.append(object);
    }
    skinFile.write(
        QJsonDocument(QJsonObject{{"format", "tavolier-skin"},
                                  {"version", 1},
                                  {"forms", QJsonArray{QJsonObject{{"name", "A"},
                                                                   {"rect", QJsonArray{0, 0, 80, 60}},
                                                                   {"objects", objects}}}}})
            .toJson());
    skinFile.close();
    Skin skin;
    ASSERT_TRUE(skin.LoadSkin(skinFile.fileName())) << skin.LastError().toStdString();
    QWidget host;
    host.resize(80, 60);
    SkinObject *root = skin.ApplySkinForm(&host, QStringLiteral("A"));
    for (const char *kind : {"text", "label", "button"}) {
        SCOPED_TRACE(kind);
        QWidget *widget = widgetOf(root, kind);
        ASSERT_NE(widget, nullptr);
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // Labels must not interpret the text as rich text. A button's text is never rendered
            // as markup.
            ASSERT_EQ(label->textFormat(), Qt::PlainText);
        }
        QTextDocument tip;
        // Parsing the tool tip as HTML must give back the written text, tag included, so the skin
        // escapes it and no image is loaded.
        tip.setHtml(widget->toolTip());
        ASSERT_EQ(tip.toPlainText(), written);
    }
    EXPECT_FALSE(host.grab().isNull()); // drawn without opening the pipe
}

TEST(SkinApply, UserActionsRaiseEventsWithTheObjectsNames)
{
    Skin skin;
    EventLog log(skin);
    QWidget host;
    host.resize(320, 269);
    SkinObject *root = skin.ApplySkinForm(&host, QStringLiteral("Jingle.Panel"));
    // The host is shown so that the simulated mouse events reach the widgets.
    host.show();

    struct Case {
        const char *label;
        std::function<void()> act;
        QStringList expected;
    };
    auto slider = [&](const char *name) { return qobject_cast<QSlider *>(widgetOf(root, name)); };
    const Case cases[] = {
        {"button click",
         [&] { QTest::mouseClick(widgetOf(root, "button.play"), Qt::LeftButton); },
         {"MouseDown button.play 1", "MouseUp button.play 1", "ButtonClick button.play"}},
        // The mouse release comes before the change, so a program can mark
        // the object on MouseUp and recognise the user's change.
        {"check box click",
         [&] { QTest::mouseClick(widgetOf(root, "CheckBox.Play"), Qt::LeftButton); },
         {"MouseDown CheckBox.Play 1", "MouseUp CheckBox.Play 1", "CheckBoxChange CheckBox.Play 1"}},
        {"right button on a slider",
         [&] {
             // The right button is reported as 2. A slider raises no scroll event for it.
             QTest::mousePress(slider("Slider.Balance"), Qt::RightButton);
             QTest::mouseRelease(slider("Slider.Balance"), Qt::RightButton);
         },
         {"MouseDown Slider.Balance 2", "MouseUp Slider.Balance 2"}},
        {"slider dragged and released",
         [&] {
             QSlider *s = slider("Slider.Volume");
             // While the slider is held down, a position change raises SliderScrollTrack. Letting
             // it go raises SliderScroll with the final position.
             s->setSliderDown(true);
             s->setSliderPosition(4000);
             s->setSliderDown(false);
         },
         {"SliderScrollTrack Slider.Volume 4000", "SliderScroll Slider.Volume 4000"}},
        {"slider paged",
         [&] { slider("Slider.Balance")->triggerAction(QAbstractSlider::SliderPageStepAdd); },
         {"SliderScroll Slider.Balance 5500"}},
        // The jingle panel holds still while the right button is held over a slider.
        {"mouse moved over a slider with the right button held",
         [&] {
             // The event's own button is NoButton and only the held buttons contain RightButton,
             // yet the move is logged with 2, the held button.
             QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::RightButton,
                              Qt::NoModifier);
             QApplication::sendEvent(slider("Slider.Balance"), &move);
         },
         {"MouseMove Slider.Balance 2"}},
        {"mouse enters",
         [&] {
             QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
             QApplication::sendEvent(widgetOf(root, "Chanel"), &enter);
         },
         {"MouseEnter Chanel"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log.lines.clear();
        c.act();
        // Moves without a button held come with every simulated click.
        QStringList events = log.lines.filter(QRegularExpression(QStringLiteral("^(?!MouseMove .* 0$)")));
        EXPECT_EQ(events, c.expected) << events.join(QLatin1String(" | ")).toStdString();
    }
}

TEST(SkinApply, WindowActivationRaisesFormEventsAndStateSelectsTheLook)
{
    Skin skin;
    EventLog log(skin);
    QWidget window;
    SkinObject *root = skin.ApplySkinForm(&window, QStringLiteral("form.tools.cuesmith"));

    // The editor window copies the state of "OnActivate" or "OnDeactivate"
    // into "FormName"; the title then takes the look that state selects.
    QObject::connect(&skin, &Skin::FormEvent, [&](SkinObject *form, const QString &event) {
        // The state of the event's object, OnActivate or OnDeactivate, is copied onto FormName,
        // which changes its look.
        form->Item(QStringLiteral("FormName"))->setState(form->Item(event)->State());
    });
    QLabel *title = qobject_cast<QLabel *>(root->Item(QStringLiteral("FormName"))->widget());
    ASSERT_NE(title, nullptr);

    // Deactivation comes first, so the colours are read after each state change in turn, and the
    // log must show the two events in that order.
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    const QColor inactive = title->palette().color(QPalette::WindowText);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    const QColor active = title->palette().color(QPalette::WindowText);

    EXPECT_EQ(log.lines, QStringList({"FormEvent form.tools.cuesmith OnDeactivate",
                                      "FormEvent form.tools.cuesmith OnActivate"}));
    EXPECT_EQ(root->Item(QStringLiteral("FormName"))->State()[0], 0);
    EXPECT_NE(active, inactive);
    // The active title is drawn lighter than the inactive one.
    EXPECT_GT(active.lightness(), inactive.lightness());
}

TEST(SkinApply, AnchoredObjectsFollowTheHostsSize)
{
    Skin skin;
    QWidget host;
    host.resize(600, 400);
    SkinObject *root = skin.ApplySkinForm(&host, QStringLiteral("Form.Artgallery"));
    const QRect sortBefore = widgetOf(root, "button.sort.album")->geometry();
    const QRect zoomBefore = widgetOf(root, "button.zoom.klein")->geometry();
    const QRect countBefore = widgetOf(root, "Text.count")->geometry();

    host.resize(800, 500);
    // Posted events are processed so that the resize reaches the layout before the widgets are
    // looked at.
    QApplication::sendPostedEvents();
    host.show();

    // The host grew by 200 in width and 100 in height. Right-anchored objects move 200 to the
    // right; the 32-pixel info bar keeps to the bottom edge at 500 − 32 = 468.
    EXPECT_EQ(widgetOf(root, "button.sort.album")->geometry(),
              sortBefore.translated(200, 0));                                 // right-anchored
    EXPECT_EQ(widgetOf(root, "button.zoom.klein")->geometry(), zoomBefore);   // left-anchored
    EXPECT_EQ(widgetOf(root, "Toolbar")->width(), 800);                       // stretched
    EXPECT_EQ(widgetOf(root, "Infobar")->geometry(), QRect(0, 468, 800, 32)); // stays at the bottom
    EXPECT_EQ(widgetOf(root, "Text.count")->geometry(),
              countBefore.translated(200, 0)); // inside the info bar
}

TEST(SkinApply, ApplyingAgainReplacesTheObjectsAndUnknownFormsAreRefused)
{
    Skin skin;
    QWidget host;
    skin.ApplySkinForm(&host, QStringLiteral("Pulsemeter"));
    // The second apply uses a different case of the same form name. The result becomes the host's
    // instance.
    SkinObject *second = skin.ApplySkinForm(&host, QStringLiteral("PULSEMETER"));
    // Old widgets deleted with deleteLater go only when deferred deletes are processed. Four
    // buttons then means the first form's buttons are gone, not added to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.findChildren<QPushButton *>().size(), 4);
    EXPECT_EQ(skin.SkinObjects(&host), second);

    // An unknown form throws Error and leaves the previous instance and its widgets in place.
    EXPECT_THROW(skin.ApplySkinForm(&host, QStringLiteral("No.Such.Form")), Error);
    EXPECT_EQ(skin.SkinObjects(&host), second);
    EXPECT_EQ(host.findChildren<QPushButton *>().size(), 4);

    // A clicked object keeps reporting through the new instance.
    EventLog log(skin);
    QTest::mouseClick(second->Item(QStringLiteral("button.bpm"))->widget(), Qt::LeftButton);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("ButtonClick button.bpm")));
}

TEST(SkinApply, HostDestroyedBeforeTheSkinLeavesNoInstance)
{
    Skin skin;
    auto *host = new QWidget;
    skin.ApplySkinForm(host, QStringLiteral("Jingle.Panel"));
    delete host;
    // The deleted host is only compared as a key, never dereferenced. The skin must have dropped
    // the instance when the host was destroyed.
    EXPECT_EQ(skin.SkinObjects(host), nullptr);
}

TEST(SkinApply, PanelSkinnedBeforeItsWindowReportsThatWindowsActivation)
{
    Skin skin;
    EventLog log(skin);
    auto *panel = new QWidget;
    skin.ApplySkinForm(panel, QStringLiteral("Jingle.Panel"));
    QWidget window;
    // The panel was skinned while it had no window. The activation of the window it is moved into
    // must still reach the panel's form.
    panel->setParent(&window);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    EXPECT_EQ(log.lines, QStringList({"FormEvent Jingle.Panel OnActivate"}));
}

TEST(SkinApply, PopupMenuShowsInTheSkinsLookWithoutWaiting)
{
    Skin skin;
    QMenu menu;
    menu.addAction(QStringLiteral("Immer im Vordergrund"));
    // PopupMenu returns while the menu is still open, so the menu can be checked and closed
    // afterwards.
    skin.PopupMenu(&menu, QPoint(100, 100));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.styleSheet(), skin.document().styleSheet);
    menu.close();
}

// A message box a skinned window opens takes the skin's text colour from
// its style sheet and its background from the window's colours: its text
// stands out from what it is drawn on (never light grey on light grey).
TEST(SkinApply, AMessageBoxOfASkinnedWindowIsReadable)
{
    Skin skin;
    QWidget window;
    // ApplySkin skins the whole window, not one form. The message box becomes its child through
    // the constructor argument.
    skin.ApplySkin(&window);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tavolier"),
                    QStringLiteral("Die Wunschliste \"Wunschliste 3\" wurde angelegt."), QMessageBox::Ok,
                    &window);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    // 4.5 is the minimum contrast ratio WCAG sets for normal text. Here it is measured inside the
    // label's rectangle.
    EXPECT_GE(
        tvl::test::textContrast(box.grab().toImage(), QRect(label->mapTo(&box, QPoint(0, 0)), label->size())),
        4.5);
    box.close();
}

TEST(SkinApply, FramesGetTheFormsSurfaceAndGroupBoxesKeepTheirCaption)
{
    Skin skin;
    QWidget frame;
    skin.ApplySkinForm(&frame, QStringLiteral("FrameInfo"));
    // A plain widget gets a child named skin.surface that carries the form's surface.
    EXPECT_NE(frame.findChild<QWidget *>(QStringLiteral("skin.surface")), nullptr);

    QGroupBox box(QStringLiteral("Server"));
    skin.ApplySkinForm(&box, QStringLiteral("FrameInfo"));
    // A group box gets no surface child. It gets a QGroupBox rule in its style sheet instead, so
    // its caption stays drawn.
    EXPECT_EQ(box.findChild<QWidget *>(QStringLiteral("skin.surface")), nullptr);
    EXPECT_TRUE(box.styleSheet().contains(QStringLiteral("QGroupBox {")));
}

TEST(SkinApply, StyleFormsRestyleTheWidgetTheyArePutOn)
{
    Skin skin;
    QWidget window;
    skin.ApplySkin(&window);
    auto *title = new SkinLabel(QStringLiteral("Achtung"), &window);
    auto *plain = new SkinLabel(QStringLiteral("Text"), &window);
    window.show();
    skin.ApplySkinForm(title, QStringLiteral("LabelInfo"));
    // The style sheet changes the palette only once the widget has been polished, so the colour is
    // read after ensurePolished. The plain label keeps the window's colour.
    title->ensurePolished();
    EXPECT_NE(title->palette().color(QPalette::WindowText), plain->palette().color(QPalette::WindowText));
}

namespace {

// A window of its own class, skinned as the programs' forms are, with a
// skinned panel inside. Its handlers note every event that reaches it once
// its own destructor has run (the object is then only a QWidget any more).
class SkinnedForm : public QWidget {
    Q_OBJECT
public:
    SkinnedForm(QStringList &events, int &late)
    {
        // The skin is a child of the form, so it lives until the form's QObject part deletes its
        // children, which is after ~SkinnedForm has run.
        auto *skin = new Skin(this);
        skin->ApplySkinForm(this, QStringLiteral("form.tools.cuesmith"));
        auto *panel = new QWidget(this);
        panel->setGeometry(10, 40, 320, 269);
        skin->ApplySkinForm(panel, QStringLiteral("Jingle.Panel"));
        // After ~SkinnedForm has run, this->metaObject() through a SkinnedForm pointer is no
        // longer meaningful. Through a QObject pointer, the call is dispatched to whatever part of
        // the object is still alive.
        QObject *const self = this; // read as a QObject: valid all through the destruction
        const auto note = [self, &events, &late](const QString &event) {
            events << event;
            // Once ~SkinnedForm has run, the dynamic meta-object is QWidget's, so every event
            // noted after that point counts as late.
            if (self->metaObject() != &SkinnedForm::staticMetaObject)
                ++late;
        };
        // The form is the context of the connections, and Qt only disconnects them in QObject's
        // destructor. During QWidget's destructor the handlers would still run, so the skin itself
        // must not deliver events to a form being destroyed.
        connect(skin, &Skin::FormEvent, this,
                [note](SkinObject *form, const QString &e) { note(form->Name() + QLatin1Char(' ') + e); });
        connect(skin, &Skin::MouseEnter, this,
                [note](SkinObject *o) { note(QStringLiteral("enter ") + o->Name()); });
        // The size is large enough to hold the panel placed at (10, 40) with size 320×269.
        resize(746, 330);
    }
};

} // namespace

TEST(SkinApply, AFormBeingDestroyedGetsNoMoreEvents)
{
    QStringList events;
    int late = 0;
    auto *form = new SkinnedForm(events, late);
    form->show();
    form->activateWindow();
    // Waits up to 5000 ms for the window manager to activate the form. Both the form and its panel
    // must report OnActivate.
    ASSERT_TRUE(tvl::test::waitUntil([&] { return QApplication::activeWindow() == form; }, 5000));
    EXPECT_TRUE(events.contains(QStringLiteral("form.tools.cuesmith OnActivate")));
    EXPECT_TRUE(events.contains(QStringLiteral("Jingle.Panel OnActivate")));
    // Cleared so that only events raised while the form is being deleted are listed in the failure
    // message.
    events.clear();
    delete form; // the active window goes: Qt deactivates it from QWidget's destructor
    EXPECT_EQ(late, 0) << events.join(QStringLiteral(", ")).toStdString();
}

#include "SkinApplyTest.moc"

TEST(SkinColors, EditAndReadOnlyColoursByLockedState)
{
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *locked = new QLineEdit(&window);
    locked->setReadOnly(true);
    auto *combo = new QComboBox(&window);
    auto *lockedCombo = new QComboBox(&window);
    // A combo box has no read-only flag. The Locked property makes it take the read-only colours.
    lockedCombo->setProperty("Locked", true);
    auto *bar = new QProgressBar(&window);
    auto *button = new QPushButton(&window);
    Skin skin;
    ApplySkinColors(&window, skin);
    const QString editFore = skin.EditForeColor().name(), editBack = skin.EditBackColor().name();
    const QString roFore = skin.ReadOnlyForeColor().name(), roBack = skin.ReadOnlyBackColor().name();
    EXPECT_TRUE(edit->styleSheet().contains(editFore) && edit->styleSheet().contains(editBack));
    EXPECT_TRUE(locked->styleSheet().contains(roFore) && locked->styleSheet().contains(roBack));
    EXPECT_TRUE(combo->styleSheet().contains(editBack));
    EXPECT_TRUE(lockedCombo->styleSheet().contains(roBack));
    // A progress bar's chunk takes the read-only foreground colour.
    EXPECT_TRUE(bar->styleSheet().contains(QStringLiteral("chunk { background-color: ") + roFore));
    // Push buttons are left without a style sheet.
    EXPECT_TRUE(button->styleSheet().isEmpty());
}
