#pragma once
// The server window: three pages (request log, user administration, server
// settings), the listener with its client slots, the request loop, the player
// messages and the two 5 s timers. Everything runs on the GUI thread.
#include "foundation/ProgramContext.h"
#include "webserver/TvlCurrentStatus.h"
#include "webserver/WebserverServices.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QSocketNotifier;
class QTcpServer;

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

// Message numbers and player command codes.
constexpr qint32 MsgPlayerCommand = 1059;
constexpr qint32 MsgStatusRequest = 1060;
constexpr qint32 CmdPlay = 1, CmdStop = 2, CmdMix = 4, CmdJingle = 39, CmdJingleStopAll = 40,
                 CmdTalkover = 41, CmdPlayNext = 1046, CmdPlayNow = 1047, CmdTrackAdded = 1079;

enum SlotStateValue : qint16 { SlotFree = 0, SlotInUse = 1, SlotReclaim = 2 };

class Webserver : public QWidget {
    Q_OBJECT
public:
    // Limits of one request, and how long a connection may stay silent.
    static constexpr qsizetype MaxHeaderBytes = 16 * 1024;
    static constexpr qsizetype MaxBodyBytes = 1024 * 1024;
    static constexpr int IdleTimeoutMs = 30000;
    static constexpr int MaxLogLines = 1000;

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
    void ProcessRequest(int slot, const QByteArray &text);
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
    // Idle connections are closed after this long (IdleTimeoutMs unless set).
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    QString PlaylistId() const { return m_playlistId; }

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
    // A static file's bytes as last read, with what identifies that version.
    struct CachedFile {
        QByteArray bytes;
        qint64 inode = 0, size = 0, modified = 0, changed = 0;
        bool sameFile(const CachedFile &o) const
        {
            return inode == o.inode && size == o.size && modified == o.modified && changed == o.changed;
        }
    };
    // Fills seen with the file's identity, size and times; false when it is
    // no regular file.
    static bool lookAtFile(const QString &path, CachedFile &seen);
    // File times move in coarse steps: a file changed within the last second
    // could change again without its times showing it.
    static bool settledFile(const CachedFile &seen);
    // Files up to this size are kept, up to this much in all.
    static constexpr qsizetype MaxCachedFileBytes = 256 * 1024;
    static constexpr qsizetype MaxFileCacheBytes = 4 * 1024 * 1024;

    // A client slot: the connection's descriptor, read and written directly
    // and watched by two notifiers the slot keeps for all its connections.
    struct Slot {
        qintptr fd = -1;
        QSocketNotifier *readable = nullptr;
        QSocketNotifier *writable = nullptr;
        QByteArray buffer;
        QByteArray reply; // what is left to write
        qsizetype written = 0;
        QElapsedTimer lastActivity;
        bool answered = false;
        bool complete = false; // the whole request was read before the reply
    };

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

    void acceptConnection(qintptr fd);
    void dataArrival(int slot);
    void writeReply(int slot);
    void freeSlot(int slot);
    void sweepIdleSlots();
    void sendReply(int slot, const QByteArray &reply);

    void handleRequest(int slot, const QByteArray &text);
    void LogRequest(const request &req);
    void AddPlayerStatus(JsonMap &reply);
    void runPlayerCommand(const QString &command, const request &req);
    QByteArray SendStaticFile(const request &req);
    // Reads the player status file, unless it is the version read last.
    void loadPlayerStatus();
    void addLogLine(const QString &line);

    std::vector<SlotStateValue> m_slotState;
    std::vector<Slot> m_slots;
    ProgramContext &m_context;
    WebserverServices &m_services;
    QTcpServer *m_listener = nullptr;
    QTimer m_idleSweep;
    QTimer m_logFlush;
    QStringList m_pendingLog;
    QHash<QString, CachedFile> m_fileCache;
    qsizetype m_fileCacheBytes = 0;
    QString m_dataPath;
    TvlCurrentStatus m_playerStatus;
    // The version of the status file m_playerStatus was read from, when it
    // may be reused (still for over a second).
    CachedFile m_playerStatusSeen;
    bool m_playerStatusKept = false;
    // The record's numbers as the reply shows them, made when it is read.
    struct {
        QString position, time, talkover;
    } m_statusTexts;
    QString m_lastCaption;
    // The parts m_lastCaption was made from.
    QString m_captionAddress, m_captionPort;
    int m_captionFree = 0;
    mutable QString m_localAddress;
    QString m_playlistId;
    int m_slotCount = 0;
    int m_idleTimeoutMs = IdleTimeoutMs;
    bool m_fillingTexts = false;
};

// Reply for a request that could not be served, and for a connection that
// found no free slot.
QByteArray plainReply(int status, const QByteArray &reason);

// A message box that does not block: it opens and the event loop goes on.
void showMessage(QWidget *parent, int icon, const QString &title, const QString &text);

} // namespace tvl
