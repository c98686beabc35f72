#pragma once
// The server window: three pages (request log, user administration, server
// settings). It starts and stops the transport (webserver/HttpTransport.h),
// hands each request to the engine (webserver/RemotegateEngine.h), sends the
// player commands the engine asks for, and shows the log. Everything but the
// password hashes runs on the GUI thread.
#include "foundation/ProgramContext.h"
#include "webserver/BackgroundWrites.h"
#include "webserver/HttpTransport.h"
#include "webserver/RemotegateEngine.h"
#include "webserver/WebserverServices.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace tvl {
namespace gxmessage {
class GXMessage;
}
namespace skin {
class Skin;
class SkinLabel;
} // namespace skin
namespace widgets {
class DataControl;
class DataRecordset;
class TDBGrid;
} // namespace widgets

class Webserver : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxLogLines = 1000;
    // Characters of a log line the list shows; a longer one is cut there.
    static constexpr qsizetype MaxLogLineLength = 300;
    // The setting (section "Global" of "tavolier4.ini") that caps the
    // connections one client address may hold.
    static constexpr const char *SlotsPerAddressKey = "Remotegate.SlotsPerAddress";
    static constexpr int DefaultSlotsPerAddress = 20;

    // context: the program's data folder, settings and catalogue; services:
    // the station database behind the user tab and the JSON commands.
    Webserver(ProgramContext &context, WebserverServices &services, QWidget *parent = nullptr);
    ~Webserver() override;

    // The load: skin, data control, texts, slot count, admission, listener.
    void Form_Load();

    void StartServer();
    void StopServer();
    bool isListening() const;
    quint16 serverPort() const;
    void UpdateCaption();
    // The machine's address on the network, as the caption shows it.
    QString localAddress() const;
    int FindFreeSlot();
    void CloseAllSlots();
    void BroadcastMessage(qint32 message, qint32 value1, qint32 value2);
    void SendStatusRequest();
    void RefreshPlaylistId();
    // Puts the log lines that wait into the list now.
    void flushLog();

    // User tab.
    void ShowCurrentUser();
    void SaveCurrentUser();
    void CreateUser();
    void DeleteUser();
    void CreateWishList();

    int SlotCount() const { return m_slotCount; }
    // The transport's limits for the next start (tests shorten the times).
    HttpTransport::Limits &transportLimits() { return m_limits; }
    // Idle connections are closed after this long (30 s unless set).
    void setIdleTimeout(int ms) { m_limits.idleTimeoutMs = ms; }
    QString PlaylistId() const { return m_engine.playlistId(); }
    RemotegateEngine &engine() { return m_engine; }

    // Controls by their names.
    QTabWidget *TabStrip1 = nullptr; // the three pages: log, users, server
    QListWidget *listLog = nullptr;
    QFrame *frameUserConfig = nullptr;
    QFrame *frameServer = nullptr;
    skin::SkinLabel *skinLabelServerPort = nullptr;
    skin::SkinLabel *SkinLabelMaxRows = nullptr;
    QLineEdit *textServerPort = nullptr;
    QLineEdit *textMaxRows = nullptr;
    QPushButton *commandServerStart = nullptr;
    QPushButton *commandServerStoppen = nullptr;
    QPushButton *commandCreateWishList = nullptr;
    skin::SkinLabel *skinLabelUserName = nullptr;
    skin::SkinLabel *SkinLabelPasswort = nullptr;
    QLineEdit *textUserName = nullptr;
    QLineEdit *textPasswort = nullptr;
    QCheckBox *checkPasswortKlartext = nullptr;
    QGroupBox *framePermission = nullptr;
    QCheckBox *checkPermissionAll = nullptr;
    QCheckBox *checkPermissionLogin = nullptr;
    QCheckBox *checkPermissionMix = nullptr;
    QCheckBox *checkPermissionPlay = nullptr;
    QCheckBox *checkPermissionTalkover = nullptr;
    QCheckBox *checkPermissionShowPlaylist = nullptr;
    QPushButton *commandUserAnlegen = nullptr;
    QPushButton *commandDeleteUser = nullptr;
    QPushButton *commandChangeSetting = nullptr;
    widgets::DataControl *Data1 = nullptr;      // the WebUsers table behind the user grid
    widgets::TDBGrid *TDBGrid1 = nullptr;       // the user grid
    gxmessage::GXMessage *GXMessage1 = nullptr; // messages to the player
    skin::Skin *Skin1 = nullptr;                // the skin the window is drawn with
    // Every 5 s: asks the player for its status (SendStatusRequest).
    QTimer Timer1;
    // Every 5 s: reads the playing playlist's change number again
    // (RefreshPlaylistId), which the status replies carry as "playlistid".
    QTimer Timer2;

signals:
    // The listener started (port) or failed (message); for the program's
    // standard output and for tests.
    void listening(quint16 port);
    void startFailed(const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The catalogue entry of that name, its text and its value as text.
    ConfigObjectPtr item(const QString &name) const;
    QString description(const QString &name) const;
    QString valueText(const QString &name) const;

    void buildWindow();
    void buildUserPage();
    void buildServerPage();
    void ApplyCatalogueTexts();
    // The permission check boxes with their columns, in the table's order.
    QList<std::pair<QCheckBox *, const char *>> permissionBoxes() const;
    void storePermissions(widgets::DataRecordset &rs);
    void numberFieldChanged(QLineEdit *box, const QString &item);
    void setServerControlsEnabled(bool enabled);

    void handleRequest(const HttpIncoming &incoming);
    void addLogLine(const QString &line);

    ProgramContext &m_context;
    WebserverServices &m_services;
    HttpTransport::Limits m_limits;
    HttpTransport m_transport;
    RemotegateEngine m_engine;
    QTimer m_logFlush;
    QStringList m_pendingLog;
    QString m_lastCaption;
    // The parts m_lastCaption was made from.
    QString m_captionAddress, m_captionPort;
    int m_captionFree = 0;
    mutable QString m_localAddress;
    int m_slotCount = 0;
    bool m_fillingTexts = false;
    // The caption's writes to the settings file.
    BackgroundWrites m_settingsWrites;
};

// A message box that does not block: it opens and the event loop goes on.
void showMessage(QWidget *parent, int icon, const QString &title, const QString &text);

} // namespace tvl
