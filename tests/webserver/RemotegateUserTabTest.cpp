// The user tab of the server window on the station database's web users:
// passwords are set and stored hashed, a generated one is shown once, a
// stored one never; changes reach the logins at once.
#include "webserver/Webserver.h"

#include "foundation/ProgramContext.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/widgets/DataControl.h"
#include "platform/widgets/TDBGrid.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/HttpClient.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace tvl {
namespace {

// Each test gets a new station database from the fixture, with the web user tables created and
// loaded into the services, and a Webserver window listening on a free port. The user tab is then
// driven through its widgets and checked three ways: against the database, against its own fields,
// and against real logins.
class RemotegateUserTabTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        data = GetDataPath();
        // The old database file is removed first, so the fixture does not start from a file that
        // an earlier run left behind.
        QFile::remove(data + QStringLiteral("/tavolier.mdb"));
        test::FixtureDb db(data + QStringLiteral("/tavolier.mdb"));
        // A returned port of 0 is taken as failure.
        port = test::setFreeServerPort(data);
        ASSERT_NE(port, 0);
        context = std::make_unique<ProgramContext>();
        // The web user tables must exist before LoadWebUsers reads them, and both steps come
        // before the window is built on these services.
        services = createStationServices(*context);
        services->CreateWebUsersTables();
        services->LoadWebUsers();
        window = std::make_unique<Webserver>(*context, *services);
        // Form_Load starts the server. The loop below only runs when the server did not get to
        // listen.
        window->Form_Load();
        // A port chosen free may be taken before the server listens on it:
        // another one is tried through the port field, as a user would.
        for (int attempt = 0; attempt < 5 && !window->isListening(); ++attempt) {
            port = test::setFreeServerPort(data);
            window->textServerPort->setText(QString::number(port));
            window->StartServer();
        }
        ASSERT_TRUE(window->isListening());
    }
    void TearDown() override
    {
        // The window, and the server it runs, is destroyed before the base fixture's teardown
        // runs.
        window.reset();
        DataFolderTest::TearDown();
    }

    // Only the HTTP code is kept. The tests read 200 as an accepted login and 403 as a refused
    // password.
    int status(const QString &user, const QString &password)
    {
        return test::exchange(port, test::jsonRequest(R"({"command":"status"})", user, password)).status;
    }
    // The text of the message box the window opened last, closed after reading.
    QString takeMessage()
    {
        QString text;
        // Every box named "messageBox" is closed and deleted, so a later call does not see it
        // again. With several boxes open, the text of the last one found is returned. An empty
        // string means no box was open.
        for (QMessageBox *box : window->findChildren<QMessageBox *>(QStringLiteral("messageBox"))) {
            text = box->text();
            box->close();
            delete box;
        }
        return text;
    }
    QString storedPassword(const QString &user)
    {
        // The value is read straight from the database named in the settings, not from the window,
        // so the test sees what was written. An empty string means no row has that name.
        jet::Database db(context->settings().DbName);
        jet::Recordset rs =
            db.OpenRecordset(QStringLiteral("select UserPasswort from WebUsers where UserName = ?"), {user});
        return rs.Eof() ? QString() : rs.Fields(QStringLiteral("UserPasswort")).Value().toString();
    }
    void selectRow(const QString &user)
    {
        // Moving the data control's absolute position also moves the window's bound fields to that
        // row. The loop returns on the first match, which leaves the recordset positioned there.
        widgets::DataRecordset &rs = window->Data1->Recordset();
        for (int i = 0; i < rs.RecordCount(); ++i) {
            rs.setAbsolutePosition(i);
            if (rs.Fields(QStringLiteral("UserName")).Value().toString() == user)
                return;
        }
        // FAIL only returns from this helper; the calling test goes on with whatever row is
        // current.
        FAIL() << "no row " << qPrintable(user);
    }

    QString data;
    quint16 port = 0;
    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<WebserverServices> services;
    std::unique_ptr<Webserver> window;
};

TEST_F(RemotegateUserTabTest, StoredPasswordsAreNeverShownAndSystemNamesAreFixed)
{
    selectRow(QStringLiteral("admin"));
    EXPECT_EQ(window->textUserName->text(), "admin");
    EXPECT_FALSE(window->textUserName->isEnabled());
    // A stored password exists for admin, yet the field stays empty when its row is selected.
    EXPECT_TRUE(window->textPasswort->text().isEmpty());
    EXPECT_TRUE(window->checkPermissionAll->isChecked());
    selectRow(QStringLiteral("guest"));
    EXPECT_TRUE(window->textPasswort->text().isEmpty());
    EXPECT_TRUE(window->checkPermissionLogin->isChecked());
    EXPECT_FALSE(window->checkPermissionAll->isChecked());
}

TEST_F(RemotegateUserTabTest, CreateShowsTheNewPasswordOnceSaveLetsItLogInDeleteEndsItAtOnce)
{
    // The permission boxes ticked before the click become the permissions of the new row.
    window->checkPermissionAll->setChecked(false);
    window->checkPermissionLogin->setChecked(true);
    window->commandUserAnlegen->click();
    // Right after creation, the generated password stands in the field in clear text. The stored
    // value differs from it, so the plain text is not what lands in the database.
    const QString password = window->textPasswort->text();
    ASSERT_EQ(password.size(), NewWebPasswordLength);
    EXPECT_EQ(window->textPasswort->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(window->textUserName->text(), "Username");
    const QString stored = storedPassword(QStringLiteral("Username"));
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_NE(stored, password);

    // A second new row with the same default name is refused.
    window->commandUserAnlegen->click();
    EXPECT_EQ(takeMessage(), "Ein User mit dem Namen 'Username' ist bereits vorhanden");

    // Not known to the logins until saved.
    selectRow(QStringLiteral("Username"));
    // Selecting the row again reloads the fields from the record, and the password is gone from
    // the field: it was shown that one time only.
    EXPECT_TRUE(window->textPasswort->text().isEmpty());
    window->textUserName->setText(QStringLiteral("studio"));
    window->commandChangeSetting->click();
    // An empty text means no refusal box was opened. The login with the generated password works
    // at once under the new name.
    EXPECT_TRUE(takeMessage().isEmpty());
    EXPECT_EQ(status(QStringLiteral("studio"), password), 200);
    EXPECT_NE(storedPassword(QStringLiteral("studio")), password);

    // A new password typed in and saved replaces the old one.
    selectRow(QStringLiteral("studio"));
    window->textPasswort->setText(QStringLiteral("neues-Passwort"));
    window->commandChangeSetting->click();
    EXPECT_EQ(status(QStringLiteral("studio"), QStringLiteral("neues-Passwort")), 200);
    // Once the new password is saved, the old one is refused with 403.
    EXPECT_EQ(status(QStringLiteral("studio"), password), 403);

    selectRow(QStringLiteral("studio"));
    window->commandDeleteUser->click();
    // Deletion takes effect at once: the same credentials that worked a moment ago now get 403.
    EXPECT_EQ(status(QStringLiteral("studio"), QStringLiteral("neues-Passwort")), 403);
}

TEST_F(RemotegateUserTabTest, SaveNeedsAUserNameAndRenamingOntoAnotherIsRefused)
{
    window->commandUserAnlegen->click();
    selectRow(QStringLiteral("Username"));
    window->textUserName->clear();
    window->commandChangeSetting->click();
    EXPECT_EQ(takeMessage(), "Das Eingabefeld für Username darf nicht leer sein");
    window->textUserName->setText(QStringLiteral("guest"));
    window->commandChangeSetting->click();
    EXPECT_EQ(takeMessage(), "Ein User mit dem Namen 'guest' ist bereits vorhanden");
    // The refused rename changed nothing: guest still logs in with its old password.
    EXPECT_EQ(status(QStringLiteral("guest"), QStringLiteral("lobby")), 200);
}

TEST_F(RemotegateUserTabTest, TheLastUserIsNotDeleted)
{
    selectRow(QStringLiteral("guest"));
    // The fixture holds two users, admin and guest. After guest is deleted, one remains.
    window->commandDeleteUser->click();
    EXPECT_EQ(window->Data1->Recordset().RecordCount(), 1);
    window->commandDeleteUser->click();
    EXPECT_EQ(takeMessage(), "Mindestens ein Benutzer muss vorhanden sein!!");
    EXPECT_EQ(window->Data1->Recordset().RecordCount(), 1);
}

// The window at its own size with a few users and log lines, one picture
// per tab: build/screenshots/Remotegate-log.png, Remotegate-users.png and
// Remotegate-server.png.
TEST_F(RemotegateUserTabTest, TabsFitTheWindowAndAreSavedAsScreenshots)
{
    // Mix is ticked, so its box is drawn checked for the accent check at the end.
    window->checkPermissionAll->setChecked(false);
    window->checkPermissionLogin->setChecked(true);
    window->checkPermissionMix->setChecked(true);
    window->commandUserAnlegen->click();
    window->textUserName->setText(QStringLiteral("studio"));
    window->commandChangeSetting->click();
    // Four guest requests give the log tab lines to show. The wait makes sure at least four of
    // them have reached listLog.
    for (const char *command : {"suche", "wishlist", "mix", "currentplayer"})
        test::exchange(port, test::jsonRequest(QByteArray(R"({"command":")") + command + R"(","param":"a"})",
                                               QStringLiteral("guest"), QStringLiteral("lobby")));
    ASSERT_TRUE(test::waitUntil([&] { return window->listLog->count() >= 4; }, 5000));
    // The studio row is selected, so it is drawn as the selected row in the users screenshot.
    selectRow(QStringLiteral("studio"));

    window->show();
    const QString shots = QDir(test::binDir() + QStringLiteral("/../screenshots")).absolutePath();
    QDir().mkpath(shots);
    const std::pair<int, const char *> tabs[] = {{0, "log"}, {1, "users"}, {2, "server"}};
    QImage users;
    for (const auto &[index, name] : tabs) {
        window->TabStrip1->setCurrentIndex(index);
        // Every control of the page lies inside the window, none squeezed
        // below what it needs.
        for (QWidget *child : window->TabStrip1->currentWidget()->findChildren<QWidget *>()) {
            // Hidden widgets and Qt's internal children, whose names begin with "qt_", are
            // skipped.
            if (!child->isVisible() || child->objectName().startsWith(QLatin1String("qt_")))
                continue;
            // The child's rectangle is given in window coordinates, so it can be compared with the
            // window's own rect.
            const QRect r(child->mapTo(window.get(), QPoint(0, 0)), child->size());
            EXPECT_TRUE(window->rect().contains(r)) << name << ": " << qPrintable(child->objectName());
            if (auto *button = qobject_cast<QAbstractButton *>(child)) {
                EXPECT_GE(button->width(), button->minimumSizeHint().width()) << qPrintable(button->text());
            }
        }
        const QImage image = window->grab().toImage();
        EXPECT_TRUE(image.save(shots + QStringLiteral("/Remotegate-%1.png").arg(QLatin1String(name))));
        // The users tab image is kept for the pixel checks below.
        if (index == 1)
            users = image;
    }

    // The user grid shows all seven columns without scrolling sideways.
    window->TabStrip1->setCurrentIndex(1);
    QHeaderView *header = window->TDBGrid1->horizontalHeader();
    EXPECT_EQ(header->count(), 7);
    EXPECT_FALSE(window->TDBGrid1->horizontalScrollBar()->isVisible());
    EXPECT_LE(header->length(), window->TDBGrid1->viewport()->width());

    // The selected row and a ticked box are painted in the skin's accent.
    const QColor accent(QStringLiteral("#ff9f1c"));
    // A point of a widget is mapped into window coordinates and read from the grabbed users image.
    // This only holds because the layout has not changed since the grab.
    const auto pixelAt = [&](QWidget *w, QPoint p) { return users.pixelColor(w->mapTo(window.get(), p)); };
    const int studioRow = window->Data1->Recordset().AbsolutePosition();
    // The sample is taken from the studio row's cell in column 1, at a point 4 px inside its top
    // right corner.
    const QRect cell = window->TDBGrid1->visualRect(window->TDBGrid1->model()->index(studioRow, 1));
    EXPECT_EQ(pixelAt(window->TDBGrid1->viewport(), cell.topLeft() + QPoint(cell.width() - 4, 4)), accent);
    QStyleOptionButton option;
    option.initFrom(window->checkPermissionMix);
    // The style gives the indicator's rectangle for this check box, and the centre of that
    // rectangle is sampled.
    const QRect indicator = window->checkPermissionMix->style()->subElementRect(
        QStyle::SE_CheckBoxIndicator, &option, window->checkPermissionMix);
    EXPECT_EQ(pixelAt(window->checkPermissionMix, indicator.center()), accent);
}

} // namespace
} // namespace tvl
