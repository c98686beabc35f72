// The message box and the folder picker, offscreen, with a timer answering
// the modal windows as a user would.
#include "foundation/ProgramContext.h"
#include "foundation/VersionText.h"
#include "importer/WidgetDialogs.h"
#include "importer/frmMsg.h"
#include "platform/skin/Skin.h"
#include "platform/skin/SkinLabel.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/HostileSkin.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WarningLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace tvl {
namespace {

// Runs answer on the modal window that shows next.
void whenModalShows(std::function<void(QWidget *)> answer)
{
    // The modal window's event loop only starts inside the call under test, so the answer is
    // queued beforehand. A timer polls every 20 ms for the active modal widget. It has no parent
    // and stops before calling answer, so answer runs once; deleteLater then frees it. If no modal
    // window ever shows, it keeps polling.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

// Finds a button by object name; it must exist and be visible. An ASSERT failure here returns only
// from this helper, but the test is still marked failed.
void click(QWidget *window, const char *name)
{
    auto *button = window->findChild<QPushButton *>(QString::fromLatin1(name));
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible()) << name;
    button->click();
}

class MessageBoxTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // A fresh ProgramContext for each test, made after the base SetUp has run.
        context = std::make_unique<ProgramContext>();
    }
    std::unique_ptr<ProgramContext> context;
};

TEST_F(MessageBoxTest, ButtonsAndResults)
{
    // buttons is the value passed to ShowMessageBox, press is the object name clicked, and result
    // is the return expected. 4 gives Ja (6) and Nein (7); 0 and 64 both show only OK and return
    // 1.
    struct Case {
        int buttons;
        const char *press;
        int result;
    };
    const Case cases[] = {{4, "cmdJa", 6}, {4, "cmdNein", 7}, {0, "cmdOK", 1}, {64, "cmdOK", 1}};
    for (const Case &c : cases) {
        QStringList visible;
        // The visible buttons are collected before the click, because the click ends the box.
        whenModalShows([&](QWidget *box) {
            for (const char *name : {"cmdJa", "cmdNein", "cmdOK"}) {
                if (box->findChild<QPushButton *>(QString::fromLatin1(name))->isVisible())
                    visible << QString::fromLatin1(name);
            }
            click(box, c.press);
        });
        EXPECT_EQ(ShowMessageBox(*context, QStringLiteral("Text"), c.buttons, QStringLiteral("Titel")),
                  c.result);
        // The expected set follows the table: Ja and Nein for 4, and OK alone for every other
        // value.
        const QStringList expected = c.buttons == 4 ? QStringList{"cmdJa", "cmdNein"} : QStringList{"cmdOK"};
        EXPECT_EQ(visible, expected) << c.buttons;
    }
    // A box closed without any button returns 0.
    whenModalShows([](QWidget *box) { box->close(); });
    EXPECT_EQ(ShowMessageBox(*context, QStringLiteral("Text"), 4, QStringLiteral("Titel")), 0);
}

TEST_F(MessageBoxTest, LayoutTextsAndCaption)
{
    // With the "ja-nein" style, Ja and Nein show and OK stays hidden.
    frmMsg box(*context, QStringLiteral("Zeile eins\nZeile zwei"), QStringLiteral("Achtung"), QString(),
               QStringLiteral("ja-nein"));
    box.show();
    // The window title is always "Tavolier " plus the version text. The caption "Achtung" goes
    // into SkinLabel1 instead.
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Tavolier ") + GetVersionText());
    // A fixed border: the user cannot resize the box.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_EQ(box.size(), box.minimumSize());
    // JA and NEIN side by side on one row, NEIN to the right; OK takes NEIN's place.
    const QRect ja = box.cmdJa->geometry(), nein = box.cmdNein->geometry();
    EXPECT_EQ(ja.top(), nein.top());
    EXPECT_EQ(ja.size(), nein.size());
    EXPECT_LT(ja.right(), nein.left());
    // OK takes exactly Nein's geometry, so the two share one place.
    EXPECT_EQ(box.cmdOK->geometry(), nein);
    // The hidden check box shares the row without reaching under JA.
    EXPECT_FALSE(box.Check1->geometry().intersects(ja));
    // The title line ends where the frame begins, and the message's two lines fit in it.
    EXPECT_LE(box.SkinLabel1->geometry().bottom(), box.Frame1->geometry().top());
    // The message label is at least two line spacings high, one for each line of "Zeile
    // eins\nZeile zwei".
    EXPECT_GE(box.SkinLabel2->height(), 2 * box.SkinLabel2->fontMetrics().lineSpacing());
    EXPECT_TRUE(box.cmdJa->font().bold());
    EXPECT_DOUBLE_EQ(box.cmdJa->font().pointSizeF(), 8.25);
    EXPECT_FALSE(box.cmdOK->isVisible());
    EXPECT_FALSE(box.Check1->isVisible());
    EXPECT_EQ(box.Check1->text(), QStringLiteral("Diese Meldung nicht mehr anzeigen"));
    EXPECT_EQ(box.SkinLabel1->text(), QStringLiteral("Achtung"));
    EXPECT_EQ(box.SkinLabel2->text(), QStringLiteral("Zeile eins\nZeile zwei"));
    // Every control lies inside the window, the message inside its frame.
    for (QWidget *w : {static_cast<QWidget *>(box.SkinLabel1), static_cast<QWidget *>(box.Frame1),
                       static_cast<QWidget *>(box.cmdJa), static_cast<QWidget *>(box.cmdNein)})
        EXPECT_TRUE(box.rect().contains(w->geometry())) << w->objectName().toStdString();
    // The label is compared with the frame's height rather than its geometry, as its geometry is
    // relative to the frame that holds it.
    EXPECT_LE(box.SkinLabel2->geometry().bottom(), box.Frame1->height());
    EXPECT_LE(box.Frame1->geometry().bottom(), box.cmdJa->geometry().top());

    QDir().mkpath(QStringLiteral(TVL_SCREENSHOT_DIR));
    // The screenshot's save result is not checked here.
    box.grab().save(QStringLiteral(TVL_SCREENSHOT_DIR "/frmMsg.png"));
}

TEST_F(MessageBoxTest, ASkinThatCannotBeReadIsLoggedWithFilePlaceAndReason)
{
    // A picture "file" of the skin that is a folder: the box falls back to
    // the built-in skin, and the log says which file, where and why.
    QDir().mkpath(dataDir + QStringLiteral("/Skin/art/back.png"));
    writeFile(dataDir + QStringLiteral("/Skin/folder.skn"),
              test::defaultSkinWith({{"name", "back"}, {"file", "art/back.png"}}));
    context->settings().SkinFileName = QStringLiteral("folder.skn");
    // The log starts before the box is built, so warnings from its constructor are caught.
    const test::WarningLog log;
    frmMsg box(*context, QStringLiteral("Text"), QStringLiteral("Titel"), QString(), QStringLiteral("ok"));
    const QStringList lines = log.lines().filter(QStringLiteral("folder.skn"));
    // Exactly one warning names the skin file. It gives the skin's full path, the quoted picture
    // name "back" and the reason "ein Ordner".
    ASSERT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains(dataDir + QStringLiteral("/Skin/folder.skn")))
        << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("\"back\"")) &&
                lines.first().contains(QStringLiteral("ein Ordner")))
        << lines.first().toStdString();
}

TEST_F(MessageBoxTest, ASkinWithoutTheBoxsFormsGivesTheBuiltInLookAndSaysSo)
{
    // A skin with the tool windows' form but not the frame's: the box takes
    // the built-in skin whole (build/screenshots/frmMsg-MissingForm.png),
    // and the log names the missing form.
    writeFile(dataDir + QStringLiteral("/Skin/tools.skn"),
              R"({"format": "tavolier-skin", "version": 1, "forms": [{"name": "Form.Tools"}]})");
    context->settings().SkinFileName = QStringLiteral("tools.skn");
    const test::WarningLog log;
    frmMsg box(*context, QStringLiteral("Zeile eins\nZeile zwei"), QStringLiteral("Achtung"), QString(),
               QStringLiteral("ja-nein"));
    box.show();
    // The Skin object is a child of the box. IsDefaultSkin shows the fallback, and the box, its
    // frame and its title label each still get skin objects.
    const auto *skin = box.findChild<skin::Skin *>();
    ASSERT_NE(skin, nullptr);
    EXPECT_TRUE(skin->IsDefaultSkin());
    for (QWidget *host : {static_cast<QWidget *>(&box), static_cast<QWidget *>(box.Frame1),
                          static_cast<QWidget *>(box.SkinLabel1)})
        EXPECT_NE(skin->SkinObjects(host), nullptr) << host->objectName().toStdString();
    const QStringList lines = log.lines().filter(QStringLiteral("tools.skn"));
    ASSERT_EQ(lines.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("fehlt das Formular \"TabContainer\"")))
        << lines.first().toStdString();
    QDir().mkpath(QStringLiteral(TVL_SCREENSHOT_DIR));
    EXPECT_TRUE(box.grab().save(QStringLiteral(TVL_SCREENSHOT_DIR "/frmMsg-MissingForm.png")));
}

TEST_F(MessageBoxTest, BoxIsCentredOnItsOwner)
{
    QWidget owner;
    // The owner spans 200..1099 by 150..849, so its centre is (649, 499), and the box's centre
    // must equal it.
    owner.setGeometry(200, 150, 900, 700);
    owner.show();
    frmMsg box(*context, QStringLiteral("Text"), QStringLiteral("Titel"), QString(), QStringLiteral("ok"),
               &owner);
    EXPECT_EQ(box.geometry().center(), owner.geometry().center());
}

TEST_F(MessageBoxTest, MessageIdTakesTheLanguageFilesTexts)
{
    // The id imp.1 is found in both sections, and its texts replace the caller's. Both <BR> and
    // <br> become line breaks.
    writeFile(dataDir + QStringLiteral("/deutsch.lng"),
              "[Meldung_Text]\nimp.1=line one<BR>line two<br>three\n[Meldung_Title]\nimp.1=Sprachtitel\n");
    context->settings().LangFile = QStringLiteral("deutsch.lng");
    frmMsg box(*context, QStringLiteral("caller"), QStringLiteral("caller title"), QStringLiteral("imp.1"),
               QStringLiteral("ok"));
    EXPECT_EQ(box.SkinLabel2->text(), QStringLiteral("line one\nline two\nthree"));
    EXPECT_EQ(box.SkinLabel1->text(), QStringLiteral("Sprachtitel"));
    // An id missing from the language file keeps the caller's text and title.
    frmMsg other(*context, QStringLiteral("caller"), QStringLiteral("caller title"),
                 QStringLiteral("imp.missing"), QStringLiteral("ok"));
    EXPECT_EQ(other.SkinLabel2->text(), QStringLiteral("caller"));
    EXPECT_EQ(other.SkinLabel1->text(), QStringLiteral("caller title"));
}

TEST_F(MessageBoxTest, FolderPickerOpensAtTheLastFolderAndCancels)
{
    const QString start = test::freshDir(QStringLiteral("music"));
    const QString chosen = start + QStringLiteral("/Rock");
    QDir().mkpath(chosen);
    WidgetDialogs dialogs(*context);

    QString openedAt;
    whenModalShows([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        ASSERT_TRUE(dialog);
        openedAt = dialog->directory().absolutePath();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Wählen Sie einen Ordner:"));
        dialog->setDirectory(chosen); // the user opens the folder and confirms it
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // The first call has no prompt, so the dialog shows "Wählen Sie einen Ordner:" and opens at
    // the start folder. It returns the folder the user confirmed.
    EXPECT_EQ(dialogs.PickFolder(QString(), start, false), chosen);
    EXPECT_EQ(openedAt, start);

    // A second call without a start folder opens where the first ended; cancel gives "".
    whenModalShows([&](QWidget *w) {
        openedAt = qobject_cast<QFileDialog *>(w)->directory().absolutePath();
        qobject_cast<QFileDialog *>(w)->reject();
    });
    // Called with no start folder, the dialog opens where the last pick ended. Cancelling returns
    // an empty string.
    EXPECT_EQ(dialogs.PickFolder(QStringLiteral("Ordner?"), QString(), false), QString());
    EXPECT_EQ(openedAt, chosen);
}

} // namespace
} // namespace tvl
