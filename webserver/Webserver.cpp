/*
 * Builds and drives the server window: one tab for the request log, one for the web users kept in
 * the WebUsers table, and one for the port and row settings kept in the catalogue. The constructor
 * builds the widgets and wires the timers, the transport and the engine. Form_Load must run
 * afterwards: it loads the skin, points the data control at the database, fills the texts, sets
 * the slot count, creates the client admission and starts the server. User edits flow from the
 * fields and check boxes into the current recordset row and back, and ReloadWebUsers follows a
 * save or delete so the services see the change. Database, skin and service calls are mostly
 * wrapped in tryStep or try blocks, so one failing step does not stop the ones after it.
 */
#include "webserver/Webserver.h"

#include "catalogue/TavolierConfiguration.h"
#include "foundation/StepGuard.h"
#include "platform/gxmessage/GXMessage.h"
#include "platform/jet/Error.h"
#include "platform/shell/Shell.h"
#include "platform/skin/Skin.h"
#include "platform/skin/SkinLabel.h"
#include "platform/vbrt/Conversion.h"
#include "platform/widgets/DataControl.h"
#include "platform/widgets/TDBGrid.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTime>
#include <QVBoxLayout>

namespace tvl {

namespace {

// Shorthand for an error box: critical icon, the fixed "Tavolier" title, and no blocking, since it
// goes through showMessage.
void critical(QWidget *parent, const QString &text)
{
    showMessage(parent, QMessageBox::Critical, QStringLiteral("Tavolier"), text);
}

} // namespace

// The icon arrives as an int and is cast back to QMessageBox::Icon, so callers pass QMessageBox
// icon values such as QMessageBox::NoIcon.
void showMessage(QWidget *parent, int icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, parent);
    // With WA_DeleteOnClose the box frees itself once closed; otherwise the parent would keep
    // every box ever shown until the parent itself is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Every box gets the same object name, so it can be found among the parent's children by that
    // name.
    box->setObjectName(QStringLiteral("messageBox"));
    // open() returns at once, unlike exec(), so the event loop and the server keep running while
    // the box is up.
    box->open();
}

// Members are initialised in declaration order, so m_transport exists before m_engine, which is
// built from the same context and services.
Webserver::Webserver(ProgramContext &context, WebserverServices &services, QWidget *parent)
    : QWidget(parent), m_context(context), m_services(services), m_engine(context, services)
{
    setObjectName(QStringLiteral("Webserver"));
    setWindowTitle(QStringLiteral("Tavolier Server"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The widgets must exist before the connections below use them and before Form_Load fills
    // their texts.
    buildWindow();

    GXMessage1 = new gxmessage::GXMessage(this);
    // Messages to the server are not acted on.
    Skin1 = new skin::Skin(this);

    Timer1.setInterval(5000);
    Timer2.setInterval(5000);
    // Neither timer starts here; Form_Load starts both. Timer1's status request runs inside
    // tryStep so a failure does not escape the timer slot, while Timer2's refresh is called
    // directly.
    connect(&Timer1, &QTimer::timeout, this, [this] { tryStep([this] { SendStatusRequest(); }); });
    connect(&Timer2, &QTimer::timeout, this, [this] { RefreshPlaylistId(); });
    // Every incoming HTTP request reaches handleRequest on this window; the engine is attached to
    // the same transport right after.
    m_transport.setHandler([this](const HttpIncoming &incoming) { handleRequest(incoming); });
    m_engine.attachTo(m_transport);
    connect(&m_engine, &RemotegateEngine::logLine, this, &Webserver::addLogLine);
    // The engine reports each admission check. UpdateCaption then rebuilds the title only when the
    // address, port or free count has changed.
    connect(&m_engine, &RemotegateEngine::admissionChecked, this, &Webserver::UpdateCaption);
    // Each flush repaints the visible part of the list, which costs far more
    // than the lines themselves: once a second is enough for a reader.
    m_logFlush.setInterval(1000);
    // Single-shot: it fires once per start, so log lines that arrive in between wait for that one
    // timeout and are written in a single flush.
    m_logFlush.setSingleShot(true);
    connect(&m_logFlush, &QTimer::timeout, this, &Webserver::flushLog);
}

Webserver::~Webserver()
{
    // Closing the slots here runs before any member, transport and engine included, is destroyed.
    CloseAllSlots();
}

ConfigObjectPtr Webserver::item(const QString &name) const
{
    // description and valueText use the result directly, so each name they are given must be
    // registered in the catalogue.
    return m_context.catalogue().FindObject(name);
}

QString Webserver::description(const QString &name) const
{
    return item(name)->GetDescription();
}

QString Webserver::valueText(const QString &name) const
{
    // This reads vValue, the current value, whereas Form_Load reads vDefault for the slot count.
    return ConfigObject::valueText(item(name)->vValue);
}

void Webserver::buildWindow()
{
    auto *layout = new QVBoxLayout(this);
    TabStrip1 = new QTabWidget(this);
    TabStrip1->setObjectName(QStringLiteral("TabStrip1"));
    layout->addWidget(TabStrip1);

    listLog = new QListWidget;
    listLog->setObjectName(QStringLiteral("listLog"));
    listLog->setUniformItemSizes(true);
    frameUserConfig = new QFrame;
    frameUserConfig->setObjectName(QStringLiteral("frameUserConfig"));
    frameServer = new QFrame;
    frameServer->setObjectName(QStringLiteral("frameServer"));
    // The tab indices 0, 1 and 2 (log, user, server) are the ones ApplyCatalogueTexts passes to
    // setTabText, so the order here and there must match.
    TabStrip1->addTab(listLog, QStringLiteral("Log"));
    TabStrip1->addTab(frameUserConfig, QStringLiteral("User"));
    TabStrip1->addTab(frameServer, QStringLiteral("Server"));
    TabStrip1->setCurrentIndex(0);
    buildUserPage();
    buildServerPage();
    resize(720, 480);
}

void Webserver::buildUserPage()
{
    // The grid over the whole width, so all its columns show; the fields of
    // the current row, its permissions and the buttons below it.
    auto *layout = new QVBoxLayout(frameUserConfig);
    TDBGrid1 = new widgets::TDBGrid;
    TDBGrid1->setObjectName(QStringLiteral("TDBGrid1"));
    // Stretch factor 1 gives the grid all spare height; the field row, permission box and buttons
    // keep their natural height.
    layout->addWidget(TDBGrid1, 1);

    auto *fields = new QHBoxLayout;
    layout->addLayout(fields);
    skinLabelUserName = new skin::SkinLabel(QStringLiteral("Username"));
    textUserName = new QLineEdit;
    textUserName->setObjectName(QStringLiteral("textUserName"));
    SkinLabelPasswort = new skin::SkinLabel(QStringLiteral("Passwort"));
    textPasswort = new QLineEdit;
    textPasswort->setObjectName(QStringLiteral("textPasswort"));
    // Password echo stays on until checkPasswortKlartext is ticked; its toggled handler below
    // switches the mode.
    textPasswort->setEchoMode(QLineEdit::Password);
    checkPasswortKlartext = new QCheckBox;
    checkPasswortKlartext->setObjectName(QStringLiteral("checkPasswortKlartext"));
    fields->addWidget(skinLabelUserName);
    fields->addWidget(textUserName, 1);
    fields->addSpacing(12);
    fields->addWidget(SkinLabelPasswort);
    fields->addWidget(textPasswort, 1);
    fields->addWidget(checkPasswortKlartext);

    framePermission = new QGroupBox;
    auto *perms = new QGridLayout(framePermission);
    // Two rows of three, so the box is low enough to leave the grid room.
    int placed = 0;
    // Cells fill column by column. Placed 0 goes to row 0 column 0, 1 to row 1 column 0, 2 to row
    // 0 column 1, and so on. All and Login therefore share the first column, Mix and Play the
    // second, Talkover and ShowPlaylist the third.
    const auto box = [perms, &placed](const char *name) {
        auto *b = new QCheckBox;
        b->setObjectName(QString::fromLatin1(name));
        perms->addWidget(b, placed % 2, placed / 2);
        ++placed;
        return b;
    };
    checkPermissionAll = box("checkPermissionAll");
    checkPermissionLogin = box("checkPermissionLogin");
    checkPermissionMix = box("checkPermissionMix");
    checkPermissionPlay = box("checkPermissionPlay");
    checkPermissionTalkover = box("checkPermissionTalkover");
    checkPermissionShowPlaylist = box("checkPermissionShowPlaylist");
    layout->addWidget(framePermission);

    auto *buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    commandUserAnlegen = new QPushButton;
    commandDeleteUser = new QPushButton;
    commandChangeSetting = new QPushButton;
    buttons->addStretch(1);
    buttons->addWidget(commandUserAnlegen);
    buttons->addWidget(commandDeleteUser);
    buttons->addWidget(commandChangeSetting);

    Data1 = new widgets::DataControl(this);
    // Only the record source is set here; Form_Load sets the database name before the first
    // Refresh.
    Data1->setRecordSource(QStringLiteral("WebUsers"));
    TDBGrid1->setDataSource(Data1);
    TDBGrid1->AddColumn(QStringLiteral("UserName"), QStringLiteral("UserName"));
    const char *columns[][2] = {{"PermLogin", "Login"},       {"PermAll", "All"},
                                {"PermMix", "Mix"},           {"PermPlay", "Play"},
                                {"PermTalkover", "Talkover"}, {"PermShowPlaylist", "Playlist"}};
    // The six permission columns follow the UserName text column, each in "Yes/No" format, for
    // seven columns in all.
    for (const auto &c : columns)
        TDBGrid1->AddColumn(QString::fromLatin1(c[0]), QString::fromLatin1(c[1]), QStringLiteral("Yes/No"));
    // The Yes/No columns as wide as their captions, the name takes the rest:
    // all seven columns show without scrolling sideways.
    QHeaderView *header = TDBGrid1->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Section 0 is the UserName column, because it was added first.
    header->setSectionResizeMode(0, QHeaderView::Stretch);

    // Whenever the recordset moves to another row, its fields are copied into the edit controls
    // and every permission box is repainted.
    connect(Data1, &widgets::DataControl::Reposition, this, [this] {
        ShowCurrentUser();
        for (QCheckBox *b : framePermission->findChildren<QCheckBox *>())
            b->update();
    });
    connect(checkPasswortKlartext, &QCheckBox::toggled, this, [this](bool clear) {
        textPasswort->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
    });
    // The save is followed by a reload of the users in the services, so they work from the table
    // as it now stands.
    connect(commandChangeSetting, &QPushButton::clicked, this, [this] {
        SaveCurrentUser();
        tryStep([this] { m_services.ReloadWebUsers(); });
    });
    connect(commandUserAnlegen, &QPushButton::clicked, this, &Webserver::CreateUser);
    connect(commandDeleteUser, &QPushButton::clicked, this, &Webserver::DeleteUser);
}

void Webserver::buildServerPage()
{
    auto *grid = new QGridLayout(frameServer);
    skinLabelServerPort = new skin::SkinLabel;
    textServerPort = new QLineEdit;
    textServerPort->setObjectName(QStringLiteral("textServerPort"));
    SkinLabelMaxRows = new skin::SkinLabel;
    textMaxRows = new QLineEdit;
    textMaxRows->setObjectName(QStringLiteral("textMaxRows"));
    commandServerStart = new QPushButton;
    commandServerStart->setObjectName(QStringLiteral("commandServerStart"));
    commandServerStoppen = new QPushButton;
    commandServerStoppen->setObjectName(QStringLiteral("commandServerStoppen"));
    commandCreateWishList = new QPushButton;
    commandCreateWishList->setObjectName(QStringLiteral("commandCreateWishList"));
    grid->addWidget(skinLabelServerPort, 0, 0);
    grid->addWidget(textServerPort, 0, 1);
    grid->addWidget(SkinLabelMaxRows, 1, 0);
    grid->addWidget(textMaxRows, 1, 1);
    grid->addWidget(commandServerStart, 2, 0);
    grid->addWidget(commandServerStoppen, 2, 1);
    grid->addWidget(commandCreateWishList, 3, 0, 1, 2);
    // Row 4 holds nothing and takes all spare height, which keeps the controls packed at the top.
    grid->setRowStretch(4, 1);

    // Each keystroke parses the field, stores the number in the catalogue entry and saves it.
    connect(textServerPort, &QLineEdit::textChanged, this,
            [this] { numberFieldChanged(textServerPort, QStringLiteral("server.port")); });
    connect(textMaxRows, &QLineEdit::textChanged, this,
            [this] { numberFieldChanged(textMaxRows, QStringLiteral("server.max.rows")); });
    connect(commandServerStart, &QPushButton::clicked, this, &Webserver::StartServer);
    connect(commandServerStoppen, &QPushButton::clicked, this, &Webserver::StopServer);
    connect(commandCreateWishList, &QPushButton::clicked, this, &Webserver::CreateWishList);
}

void Webserver::Form_Load()
{
    const QString skinFile = m_context.skinFilePath();
    // The skin is optional: without the file on disk nothing is loaded, and applying it below
    // still runs inside tryStep.
    if (QFileInfo(skinFile).isFile())
        Skin1->LoadSkin(skinFile, {QStringLiteral("Form.Tools"), QStringLiteral("FrameInfo")});
    tryStep([this] {
        Skin1->ApplySkin(this);
        Skin1->ApplySkinForm(this, QStringLiteral("Form.Tools"));
        Skin1->ApplySkinForm(frameUserConfig, QStringLiteral("FrameInfo"));
        Skin1->ApplySkinForm(frameServer, QStringLiteral("FrameInfo"));
    });

    // The database name must be in place before Refresh opens the WebUsers records for the grid.
    Data1->setDatabaseName(m_context.settings().DbName);
    tryStep([this] { Data1->Refresh(); });
    TabStrip1->setCurrentIndex(0);

    // The control texts and the two number fields are filled from the catalogue here, before the
    // slot count is read and the server starts.
    ApplyCatalogueTexts();
    // The slot count is the catalogue's registered default: a stored value
    // does not change it.
    m_slotCount = qBound(1,
                         int(vbrt::roundHalfEven(vbrt::Val(ConfigObject::valueText(
                             item(QStringLiteral("server.max.connections"))->vDefault)))),
                         32767);

    // The order is admission first, then both timers, and the listener last.
    m_services.CreateClientAdmission();
    Timer1.start();
    Timer2.start();
    StartServer();
}

void Webserver::ApplyCatalogueTexts()
{
    // Every control text is the description of a catalogue entry; only the port and row fields get
    // the entry's value instead.
    RegisterCatalogue(m_context.catalogue());
    SkinLabelPasswort->setText(description(QStringLiteral("server.user.passwort")));
    skinLabelUserName->setText(description(QStringLiteral("server.user.name")));
    commandChangeSetting->setText(description(QStringLiteral("server.save")));
    commandDeleteUser->setText(description(QStringLiteral("server.user.delete")));
    commandUserAnlegen->setText(description(QStringLiteral("server.user.create")));
    commandServerStart->setText(description(QStringLiteral("server.start")));
    commandServerStoppen->setText(description(QStringLiteral("server.stopp")));
    commandCreateWishList->setText(description(QStringLiteral("server.wish.create")));
    skinLabelServerPort->setText(description(QStringLiteral("server.port")));
    textServerPort->setText(valueText(QStringLiteral("server.port")));
    textMaxRows->setText(valueText(QStringLiteral("server.max.rows")));
    SkinLabelMaxRows->setText(description(QStringLiteral("server.max.rows")));
    checkPermissionAll->setText(description(QStringLiteral("server.user.permission.all")));
    checkPermissionLogin->setText(description(QStringLiteral("server.user.permission.login")));
    checkPermissionMix->setText(description(QStringLiteral("server.user.permission.mix")));
    checkPermissionPlay->setText(description(QStringLiteral("server.user.permission.play")));
    checkPermissionTalkover->setText(description(QStringLiteral("server.user.permission.talkover")));
    checkPermissionShowPlaylist->setText(description(QStringLiteral("server.user.permission.showplaylist")));
    checkPasswortKlartext->setToolTip(description(QStringLiteral("server.user.show.passwort")));
    framePermission->setTitle(description(QStringLiteral("server.user.permission")));
    // These indices match the order in which buildWindow added the tabs.
    TabStrip1->setTabText(0, description(QStringLiteral("server.tab.log")));
    TabStrip1->setTabText(1, description(QStringLiteral("server.tab.user")));
    TabStrip1->setTabText(2, description(QStringLiteral("server.tab.config")));
}

void Webserver::numberFieldChanged(QLineEdit *box, const QString &name)
{
    // setText below emits textChanged again; with the flag set, that nested call returns here at
    // once instead of parsing and saving a second time.
    if (m_fillingTexts)
        return;
    // The box always holds the number it stands for: "45a" becomes "45",
    // an emptied box "0".
    const double value = vbrt::Val(box->text());
    // Formatting with 'g' and 15 digits prints whole numbers plainly, so 8080 becomes "8080". The
    // box is rewritten only when this text differs from what was typed.
    const QString text = QString::number(value, 'g', 15);
    const ConfigObjectPtr entry = item(name);
    // The parsed number is stored even when the typed text needed correcting, so the entry and the
    // box always agree.
    entry->vValue = vbrt::Variant(value);
    if (box->text() != text) {
        m_fillingTexts = true;
        box->setText(text);
        m_fillingTexts = false;
    }
    // SaveValue writes the entry out; if it fails, tryStep swallows the error and the new value
    // stays in memory.
    tryStep([&] { m_context.catalogue().SaveValue(*entry); });
}

void Webserver::setServerControlsEnabled(bool enabled)
{
    // The stop button is left as it is; only Start and the two fields it reads are locked or
    // unlocked together.
    commandServerStart->setEnabled(enabled);
    textServerPort->setEnabled(enabled);
    textMaxRows->setEnabled(enabled);
}

void Webserver::UpdateCaption()
{
    // Called for every request: the text is made only when one of its parts
    // changed since it was last shown.
    const QString address = localAddress();
    const QString port = valueText(QStringLiteral("server.port"));
    const int free = m_services.freeAdmissions();
    // An empty m_lastCaption means no caption has been shown yet, so the first call always builds
    // one. After that, a drop in free connections from 5 to 4, for example, forces a rebuild.
    if (!m_lastCaption.isEmpty() && address == m_captionAddress && port == m_captionPort &&
        free == m_captionFree)
        return;
    m_captionAddress = address;
    m_captionPort = port;
    m_captionFree = free;
    const QString caption = QStringLiteral("Tavolier Server ") + address + QLatin1Char(':') + port +
                            QStringLiteral(" (freie Verbindungen:") + QString::number(free) +
                            QLatin1Char(')');
    if (caption == m_lastCaption)
        return;
    setWindowTitle(caption);
    m_lastCaption = caption;
    // The settings file is synced with each write, which waits for the
    // disk: written in the background, the captions land in order, the last
    // one before the program ends.
    m_settingsWrites.post([&settings = m_context.settings(), name = shell::programName(), caption] {
        tryStep([&] { settings.WriteKeyValue(QStringLiteral("Window.names"), name, caption); });
    });
}

void Webserver::CreateWishList()
{
    try {
        // The services may throw here; the exception text is shown in an error box instead.
        const QString name = m_services.CreateWishList();
        showMessage(this, QMessageBox::NoIcon, QStringLiteral("Tavolier"),
                    item(QStringLiteral("server.wish.create.message"))->GetDescription(name));
    } catch (const std::exception &e) {
        critical(this, QString::fromUtf8(e.what()));
    }
}

void Webserver::closeEvent(QCloseEvent *event)
{
    // The transport is closed before the close is accepted, so no connection is left running
    // behind a closed window.
    m_transport.close();
    event->accept();
}

// --- user tab ---

void Webserver::ShowCurrentUser()
{
    widgets::DataRecordset &rs = Data1->Recordset();
    // Each field is read in its own tryStep, so a missing column skips only its own box.
    for (const auto &[box, field] : permissionBoxes())
        tryStep([&] {
            const QVariant v = rs.Fields(QString::fromLatin1(field)).Value();
            // A null value leaves the box as it was, keeping the previous row's state. Any nonzero
            // value ticks it, so both -1 and 1 show as checked.
            if (!v.isNull())
                box->setChecked(v.toInt() != 0);
        });
    // A stored password is never shown: the field is for a new one.
    textPasswort->clear();
    tryStep([&] { textUserName->setText(rs.Fields(QStringLiteral("UserName")).Value().toString()); });
    tryStep([&] {
        const QVariant system = rs.Fields(QStringLiteral("SystemUser")).Value();
        // A null SystemUser counts as an ordinary user; any nonzero value locks the name field.
        textUserName->setEnabled(system.isNull() || system.toInt() == 0);
    });
}

QList<std::pair<QCheckBox *, const char *>> Webserver::permissionBoxes() const
{
    return {{checkPermissionAll, "PermAll"},           {checkPermissionLogin, "PermLogin"},
            {checkPermissionMix, "PermMix"},           {checkPermissionPlay, "PermPlay"},
            {checkPermissionTalkover, "PermTalkover"}, {checkPermissionShowPlaylist, "PermShowPlaylist"}};
}

void Webserver::storePermissions(widgets::DataRecordset &rs)
{
    // A ticked box is written as -1 and an unticked one as 0; ShowCurrentUser reads any nonzero
    // value back as ticked.
    for (const auto &[box, field] : permissionBoxes())
        rs.Fields(QString::fromLatin1(field)).setValue(box->isChecked() ? -1 : 0);
}

void Webserver::SaveCurrentUser()
{
    widgets::DataRecordset &rs = Data1->Recordset();
    // An empty password field keeps the stored password; only a row without
    // one needs the field.
    bool hasStored = false;
    // If the read fails, hasStored stays false and the password field is then required.
    tryStep([&] { hasStored = !rs.Fields(QStringLiteral("UserPasswort")).Value().toString().isEmpty(); });
    // The password is checked before the name. A row with no stored password and an empty field
    // gets the not-null message naming the password label, and the name is not checked in that
    // case.
    if (textPasswort->text().isEmpty() && !hasStored) {
        critical(this,
                 item(QStringLiteral("server.feld.not.null"))->GetDescriptionEx(SkinLabelPasswort->text()));
        return;
    }
    if (textUserName->text().isEmpty()) {
        critical(this,
                 item(QStringLiteral("server.feld.not.null"))->GetDescriptionEx(skinLabelUserName->text()));
        return;
    }
    try {
        // Edit opens the current row; permissions, password and name are all set before Update
        // commits them together.
        rs.Edit();
        storePermissions(rs);
        if (!textPasswort->text().isEmpty())
            rs.Fields(QStringLiteral("UserPasswort"))
                .setValue(m_services.StoredPassword(textPasswort->text()));
        rs.Fields(QStringLiteral("UserName")).setValue(textUserName->text());
        rs.Update();
        // The field is cleared only after a successful Update, so a failed save leaves the typed
        // password in place.
        textPasswort->clear();
    } catch (const jet::Error &e) {
        tryStep([&] { rs.CancelUpdate(); });
        // Only error 3022 gets a message, the user-exists text naming the typed user. Any other
        // error is rolled back without a message.
        if (e.number == 3022)
            critical(this, item(QStringLiteral("server.user.exist"))->GetDescriptionEx(textUserName->text()));
    } catch (const std::exception &) {
        tryStep([&] { rs.CancelUpdate(); });
    }
}

void Webserver::CreateUser()
{
    widgets::DataRecordset &rs = Data1->Recordset();
    // The new user's name is the value of the server.user.name entry, so each create uses the same
    // name until that value changes.
    const QString name = valueText(QStringLiteral("server.user.name"));
    try {
        // The password is made before AddNew, so if this call throws, no new row has been started
        // yet.
        const QString password = m_services.RandomPassword(NewWebPasswordLength);
        rs.AddNew();
        // The new user gets whichever permission boxes are ticked at that moment.
        storePermissions(rs);
        rs.Fields(QStringLiteral("UserPasswort")).setValue(m_services.StoredPassword(password));
        rs.Fields(QStringLiteral("UserName")).setValue(name);
        rs.Update();
        // LastModified is the row just added; moving there makes it the current row in the grid.
        rs.setAbsolutePosition(rs.LastModified());
        // The new password is shown this once, in clear.
        textPasswort->setText(password);
        // Ticking the box switches the password field to clear text through its toggled
        // connection.
        checkPasswortKlartext->setChecked(true);
    } catch (const jet::Error &e) {
        tryStep([&] { rs.CancelUpdate(); });
        if (e.number == 3022)
            critical(this, item(QStringLiteral("server.user.exist"))->GetDescriptionEx(name));
    } catch (const std::exception &) {
        tryStep([&] { rs.CancelUpdate(); });
    }
}

void Webserver::DeleteUser()
{
    widgets::DataRecordset &rs = Data1->Recordset();
    // With fewer than two rows, deletion is refused, so at least one user always stays; an empty
    // table is refused too.
    if (rs.RecordCount() < 2) {
        showMessage(this, QMessageBox::NoIcon, QStringLiteral("Remotegate"),
                    description(QStringLiteral("server.delete.last.user")));
        return;
    }
    tryStep([&] { rs.Delete(); });
    // Refresh reloads the grid without the deleted row before the services reload their users.
    tryStep([&] { Data1->Refresh(); });
    // A deleted user loses access at once.
    tryStep([&] { m_services.ReloadWebUsers(); });
}

} // namespace tvl
