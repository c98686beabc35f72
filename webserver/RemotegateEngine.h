#pragma once
// What the server does with a complete request, without a window: who the
// credentials name (webserver/PasswordGate.h), then a static file or picture,
// or a JSON command with the player status record; the reply and the player
// commands it calls for go back to the caller. Static files and pictures are
// served only from inside their folders, symbolic links resolved: each is
// opened once, beneath its folder and without blocking, checked on its
// descriptor, and that descriptor is what is read or sent.
#include "foundation/ProgramContext.h"
#include "platform/fileid/FileId.h"
#include "webserver/HttpTransport.h"
#include "webserver/PasswordGate.h"
#include "webserver/TvlCurrentStatus.h"
#include "webserver/WebserverServices.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

struct stat;

namespace tvl {

// Message numbers and player command codes.
constexpr qint32 MsgPlayerCommand = 1059;
constexpr qint32 MsgStatusRequest = 1060;
constexpr qint32 CmdPlay = 1, CmdStop = 2, CmdMix = 4, CmdJingle = 39, CmdJingleStopAll = 40,
                 CmdTalkover = 41, CmdPlayNext = 1046, CmdPlayNow = 1047, CmdTrackAdded = 1079;

// A message for the player programs: message number and its two values.
struct PlayerCommand {
    qint32 message = 0, value1 = 0, value2 = 0;
    bool operator==(const PlayerCommand &) const = default;
};

struct EngineResult {
    HttpReply reply;
    QList<PlayerCommand> commands;
};

class RemotegateEngine : public QObject {
    Q_OBJECT
public:
    RemotegateEngine(ProgramContext &context, WebserverServices &services, QObject *parent = nullptr);
    ~RemotegateEngine() override;

    // Turns one request into its reply and player commands; done runs on
    // this object's thread, at once or after a password check. True when
    // it runs later: the request waits meanwhile and needs no slot.
    using Done = std::function<void(EngineResult result)>;
    bool handle(const HttpIncoming &request, Done done);
    // The connection of a request that waits for its verdict ended: done
    // will not run for it, and a check only it waited for is not made.
    void dropped(quint64 connection) { m_gate.withdraw(connection); }
    // Has the transport ask the engine what it decides beside the requests
    // themselves: the header of a large body (checkBeforeBody), connections
    // that ended while waiting (dropped), and the bytes kept for replies.
    void attachTo(HttpTransport &transport);

    // The playing playlist's change number the status carries; read again
    // by refreshPlaylistId (every 5 s).
    QString playlistId() const { return m_playlistId; }
    void refreshPlaylistId();

    PasswordGate &passwordGate() { return m_gate; }

    // The longest body a user without "all" may send: a longer one is
    // refused (413) without being read. Parsing a large body and echoing
    // its values back would take the server's thread from everyone else.
    static constexpr qint64 MaxBodyBytesWithoutAll = 16 * 1024;
    // For the transport's look at a header whose body is still to come: a
    // body longer than that is read only once the password is proven and
    // only for a user who holds "all". Every other name, a wrong password
    // and a name not on the list get the same 413 after the same check
    // (or the lock's 429), before the body is read: the answer tells
    // nothing about which names hold "all". decided gets the answer of a
    // check that ends later.
    using BodyDecided = std::function<void(const std::optional<HttpReply> &refusal)>;
    HttpTransport::BodyDecision checkBeforeBody(const HttpIncoming &header, BodyDecided decided);
    // The bytes of the files kept in memory for replies.
    qint64 keptBytes() const { return m_fileCacheBytes; }

signals:
    // A line for the request log.
    void logLine(const QString &line);
    // Client admission was asked (the free count may have changed).
    void admissionChecked();

private:
    // A static file's bytes as last read, with that version of the file;
    // for a file kept, when it was last found beneath its folder (m_clock).
    struct CachedFile {
        QByteArray bytes;
        fileid::FileVersion version;
        qint64 foundInsideMs = 0;
        // The head of a reply with these bytes, for the content type it
        // names (made with the first reply that needs it).
        QByteArray head = {};
        QString headType = {};
        // A file too large to keep in memory: its descriptor, kept open
        // for the next replies of it (each sends from its own offset).
        std::shared_ptr<const ReplyFile> file = {};
        bool sameFile(const CachedFile &o) const { return version == o.version; }
    };
    static bool lookAtFile(const QString &path, CachedFile &seen);
    static bool settledFile(const CachedFile &seen);
    static HttpReply keptReply(CachedFile &kept, const QString &contentType);
    static constexpr qsizetype MaxCachedFileBytes = 256 * 1024;
    static constexpr qsizetype MaxFileCacheBytes = 4 * 1024 * 1024;
    static constexpr qint64 FoundInsideForMs = 1000;
    static constexpr int MaxKeptDescriptors = 16;

    static bool bodyTooLarge(const RemoteUser &user, qint64 bodyLength);
    // The reply that ends a request at its verdict, before anything is
    // served: the lock's refusal, or that of a body too large for whom the
    // credentials proved (nobody, for a wrong password); none when the
    // request goes on.
    std::optional<HttpReply> refusalAt(const PasswordGate::Verdict &verdict, qint64 bodyLength,
                                       const QHostAddress &peer, const QString &name);
    // admission: the client's, for a JSON command of a user who may log in.
    EngineResult serve(const request &req,
                       std::optional<WebserverServices::Admission> admission = std::nullopt);
    EngineResult serveJson(const request &req, std::optional<WebserverServices::Admission> admission);
    HttpReply staticFile(const request &req);
    // Whether a file of that size may be kept, after the kept files that no
    // reply holds made room.
    bool roomToKeep(qint64 size);
    // The regular file the path names inside its folder, symbolic links
    // resolved, opened for reading, with its identity, size and times; -1
    // when there is none (errno tells why).
    int openServed(const QString &path, CachedFile &seen);
    void runPlayerCommand(const QString &command, const request &req, QList<PlayerCommand> &out);
    void logRequest(const request &req);
    void addPlayerStatus(JsonMap &reply);
    void loadPlayerStatus();
    EngineResult failure(const std::exception *e);

    ProgramContext &m_context;
    WebserverServices &m_services;
    QString m_dataPath;
    QString m_webFolder, m_imageFolder;
    // A folder kept open, with its real path and the identity of the
    // folder its name stood for when it was opened.
    struct RealFolder {
        QString inside;  // the folder's name and a slash: what paths inside it start with
        QByteArray name; // the folder's name as the system takes it
        int fd = -1;
        QString path;
        fileid::FileId id;
    };
    RealFolder m_realWebFolder, m_realImageFolder;
    PasswordGate m_gate;
    QHash<QString, CachedFile> m_fileCache;
    QHash<QString, CachedFile> m_keptDescriptors; // large files, by path
    QElapsedTimer m_clock;
    qsizetype m_fileCacheBytes = 0;
    TvlCurrentStatus m_playerStatus;
    CachedFile m_playerStatusSeen;
    bool m_playerStatusKept = false;
    struct {
        QString position, time, talkover;
    } m_statusTexts;
    QString m_playlistId;
};

// HEAD: the reply without its body (the head still announces its length).
HttpReply headOnly(HttpReply reply);

} // namespace tvl
