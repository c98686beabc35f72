#include "webserver/RemotegateEngine.h"

#include "foundation/Mod_MilliSecToMin.h"
#include "platform/vbrt/Conversion.h"
#include "webserver/response.h"

#include <QDateTime>
#include <QFile>
#include <QStringBuilder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace tvl {

namespace {

QString now()
{
    // Formatted once a second rather than for every logged request; local
    // time changes its offset only on whole seconds, so the text is exact.
    static qint64 second = -1;
    static QString text;
    const qint64 current = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (current != second) {
        second = current;
        text = QDateTime::fromSecsSinceEpoch(current).time().toString(QStringLiteral("HH:mm:ss"));
    }
    return text;
}

// A number text as the run-time reads it, rounded to 32 bits with halves to
// even; 0 when it does not fit.
qint32 toLong(const QString &text)
{
    const double v = vbrt::roundHalfEven(vbrt::Val(text));
    return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0 ? qint32(v) : 0;
}

// Too many failed logins from the address: refused without a check.
HttpReply tooManyRequests(qint64 waitMs)
{
    const QByteArray body = QByteArrayLiteral("<h1>429 Too Many Requests</h1>");
    const qint64 seconds = std::max<qint64>(1, (waitMs + 999) / 1000);
    return HttpReply::text(
        QByteArrayLiteral("HTTP/1.0 429 Too Many Requests\nServer: Tavolier\nRetry-After: ") +
        QByteArray::number(seconds) + QByteArrayLiteral("\nContent-Length: ") +
        QByteArray::number(body.size()) + QByteArrayLiteral("\nContent-Type: text/html\n\n") + body);
}

// The client's admission could not be written in time.
QByteArray tryAgain()
{
    const QByteArray body = QByteArrayLiteral("<h1>503 Service Unavailable</h1>try again");
    return QByteArrayLiteral(
               "HTTP/1.0 503 Service Unavailable\nServer: Tavolier\nRetry-After: 5\nContent-Length: ") +
           QByteArray::number(body.size()) + QByteArrayLiteral("\nContent-Type: text/html\n\n") + body;
}

} // namespace

HttpReply headOnly(HttpReply reply)
{
    const qsizetype end = reply.head.indexOf("\n\n");
    if (end >= 0)
        reply.head.truncate(end + 2);
    reply.body.clear();
    reply.file.reset();
    reply.headOnly = true;
    return reply;
}

RemotegateEngine::RemotegateEngine(ProgramContext &context, WebserverServices &services, QObject *parent)
    : QObject(parent), m_context(context), m_services(services), m_dataPath(context.dataPath()),
      m_webFolder(m_dataPath + QStringLiteral("/Webserver")),
      m_imageFolder(m_dataPath + QStringLiteral("/Image")), m_playerStatus(m_dataPath)
{
    m_clock.start();
    for (auto [folder, real] :
         {std::pair{&m_webFolder, &m_realWebFolder}, {&m_imageFolder, &m_realImageFolder}}) {
        real->inside = *folder + QLatin1Char('/');
        real->name = QFile::encodeName(*folder);
    }
}

RemotegateEngine::~RemotegateEngine()
{
    for (const RealFolder *folder : {&m_realWebFolder, &m_realImageFolder})
        if (folder->fd >= 0)
            ::close(folder->fd);
}

bool RemotegateEngine::handle(const HttpIncoming &incoming, Done done)
{
    // The credentials are looked at by the gate, not while parsing, so a slow
    // check never runs on this thread. The body waits for the verdict: only
    // a sender that logged in has it read, so a large body from anyone else
    // costs no parsing (its reply is the refusal whatever it holds).
    auto req = std::make_shared<request>(m_dataPath);
    req->setRequestData(incoming.bytes, false);
    const QHostAddress peer = incoming.peer;
    const qint64 bodyLength = incoming.frame.bodyLength;
    if (!req->hasCredentials()) {
        done(serve(*req));
        return false;
    }
    // The reply may wait for the password check and then for the client's
    // admission to be written: whether it came at once tells the caller.
    auto answered = std::make_shared<bool>(false);
    done = [done = std::move(done), answered](EngineResult result) {
        *answered = true;
        done(std::move(result));
    };
    m_gate.resolve(m_services.webUsers(), req->credentialName(), req->credentialPassword(), peer,
                   incoming.connection, [this, req, peer, bodyLength, done](PasswordGate::Verdict verdict) {
                       if (std::optional<HttpReply> refusal =
                               refusalAt(verdict, bodyLength, peer, req->credentialName())) {
                           done(EngineResult{std::move(*refusal), {}});
                           return;
                       }
                       req->CurrentRemoteUser = std::move(verdict.user);
                       if (req->CurrentRemoteUser->hasPermission(QStringLiteral("login"))) {
                           req->readBody();
                           if (req->isJson()) {
                               // A JSON command of a user who may log in: its client
                               // goes through admission first.
                               m_services.admit(peer.isNull() ? QString() : peer.toString(), this,
                                                [this, req, done](WebserverServices::Admission admission) {
                                                    emit admissionChecked();
                                                    done(serve(*req, admission));
                                                });
                               return;
                           }
                       }
                       done(serve(*req));
                   });
    return !*answered;
}

void RemotegateEngine::attachTo(HttpTransport &transport)
{
    transport.setAbandoned([this](quint64 connection) { dropped(connection); });
    transport.setBodyCheck([this, &transport](const HttpIncoming &header) {
        const quint64 connection = header.connection;
        return checkBeforeBody(header, [&transport, connection](const std::optional<HttpReply> &refusal) {
            transport.decideBody(connection, refusal);
        });
    });
    transport.setHeldElsewhere([this] { return keptBytes(); });
}

HttpTransport::BodyDecision RemotegateEngine::checkBeforeBody(const HttpIncoming &header, BodyDecided decided)
{
    // A request without credentials is not looked at here: its reply never
    // reads the body either.
    if (header.frame.bodyLength <= MaxBodyBytesWithoutAll)
        return {};
    request req(m_dataPath);
    req.setRequestData(header.bytes, false);
    if (!req.hasCredentials())
        return {};
    // The same check as the request's own, counted the same (a wrong
    // password is a failed login): a verdict known already answers at once.
    struct Answer {
        bool later = false;
        std::optional<HttpReply> refusal;
    };
    auto answer = std::make_shared<Answer>();
    const QHostAddress peer = header.peer;
    const qint64 length = header.frame.bodyLength;
    const QString name = req.credentialName();
    answer->later = m_gate.resolve(
        m_services.webUsers(), name, req.credentialPassword(), peer, header.connection,
        [this, answer, decided = std::move(decided), peer, length, name](PasswordGate::Verdict verdict) {
            std::optional<HttpReply> refusal = refusalAt(verdict, length, peer, name);
            if (answer->later)
                decided(refusal);
            else
                answer->refusal = std::move(refusal);
        });
    if (answer->later)
        return {HttpTransport::BodyDecision::Later};
    if (answer->refusal)
        return {HttpTransport::BodyDecision::Refuse, std::move(*answer->refusal)};
    return {};
}

std::optional<HttpReply> RemotegateEngine::refusalAt(const PasswordGate::Verdict &verdict, qint64 bodyLength,
                                                     const QHostAddress &peer, const QString &name)
{
    if (!verdict.user) {
        emit logLine(now() + QStringLiteral(" [refused] ") + peer.toString() + QLatin1Char(' ') + name);
        return tooManyRequests(verdict.refusedForMs);
    }
    if (bodyTooLarge(*verdict.user, bodyLength)) {
        emit logLine(now() + QStringLiteral(" [too large] ") + peer.toString() + QLatin1Char(' ') + name);
        return HttpReply::text(HttpTransport::plainReply(413, "Request Entity Too Large"));
    }
    return std::nullopt;
}

bool RemotegateEngine::bodyTooLarge(const RemoteUser &user, qint64 bodyLength)
{
    // What the web client sends is a few short values; only an account with
    // every permission may make the server read and answer more.
    return bodyLength > MaxBodyBytesWithoutAll && !user.hasPermission(QStringLiteral("all"));
}

EngineResult RemotegateEngine::serve(const request &req,
                                     std::optional<WebserverServices::Admission> admission)
{
    // A failure while serving one request is answered with 500; the server
    // goes on with the next.
    EngineResult result;
    try {
        logRequest(req);
        result = req.isJson() ? serveJson(req, admission) : EngineResult{staticFile(req), {}};
    } catch (const std::exception &e) {
        result = failure(&e);
    } catch (...) {
        result = failure(nullptr);
    }
    if (req.isHead())
        result.reply = headOnly(result.reply);
    return result;
}

EngineResult RemotegateEngine::failure(const std::exception *e)
{
    if (e)
        emit logLine(now() + QStringLiteral(" [error] ") + QString::fromUtf8(e->what()));
    return EngineResult{HttpReply::text(HttpTransport::plainReply(500, "Internal Server Error")), {}};
}

EngineResult RemotegateEngine::serveJson(const request &req,
                                         std::optional<WebserverServices::Admission> admission)
{
    EngineResult result;
    const std::shared_ptr<RemoteUser> user = req.CurrentRemoteUser;
    // Without "login" nothing runs, no command and no query: the reply is
    // the refusal (401 without credentials, 403 with them).
    if (!user->hasPermission(QStringLiteral("login"))) {
        result.reply =
            HttpReply::text(response().responseOK(QStringLiteral("application/json"), QByteArray(), req));
        return result;
    }
    using Admission = WebserverServices::Admission;
    const bool admitted = admission == Admission::Admitted;
    if (admission == Admission::TryAgain && user->userName != QLatin1String("admin")) {
        // The client's place could not be put on record (another program
        // holds the database): it is not admitted, and comes back later.
        emit logLine(now() + QStringLiteral(" [try again] ") + user->userName);
        result.reply = HttpReply::text(tryAgain());
        return result;
    }

    const QString command = req.getJsonKey(QStringLiteral("command"));
    const auto reply = newJsonMap();
    reply->Add(QStringLiteral("command"), command);
    reply->Add(QStringLiteral("status"), QStringLiteral("ok"));
    reply->Add(QStringLiteral("permission"), user->Permissions);
    addPlayerStatus(*reply);

    if (user->userName != QLatin1String("admin") && !admitted) {
        reply->Add(QStringLiteral("nofreeconnection"), QStringLiteral("1"));
    } else if (command == QLatin1String("status")) {
    } else if (command == QLatin1String("suche")) {
        m_services.SearchTracks(req.getJsonKey(QStringLiteral("param")), reply);
    } else if (command == QLatin1String("currentplaylist")) {
        m_services.GetCurrentPlaylist(reply);
    } else if (command == QLatin1String("currentplayer")) {
        m_services.GetNowPlaying(reply, m_playerStatus.PlayerPLID, m_playerStatus.PlayerPLIDNext,
                                 m_playerStatus.PlayerFID, m_playerStatus.PlayerFIDNext);
    } else if (command == QLatin1String("wishlist")) {
        m_services.GetWishList(reply);
    } else if (user->hasPermission(command)) {
        runPlayerCommand(command, req, result.commands);
    }

    const QByteArray json = ToJsonText(JsonValue(reply)).toUtf8();
    result.reply = HttpReply::text(response().responseOK(QStringLiteral("application/json"), json, req));
    return result;
}

void RemotegateEngine::runPlayerCommand(const QString &command, const request &req, QList<PlayerCommand> &out)
{
    const QString sub = req.getJsonKey(QStringLiteral("subcommand"));
    const auto send = [&out](qint32 code, qint32 value) { out.append({MsgPlayerCommand, code, value}); };
    if (command == QLatin1String("login")) {
        if (sub == QLatin1String("toplaylist")) {
            // Only a wish that was placed is announced to the player.
            const qint32 playlist = m_services.AddWish(req);
            if (playlist > 0)
                send(CmdTrackAdded, playlist);
        }
    } else if (command == QLatin1String("jinglestopall")) {
        send(CmdJingleStopAll, 0);
    } else if (command == QLatin1String("jingle")) {
        send(CmdJingle, toLong(req.getJsonMap().value(QStringLiteral("param"))));
    } else if (command == QLatin1String("talkover")) {
        send(CmdTalkover, 0);
    } else if (command == QLatin1String("stop")) {
        send(CmdStop, 0);
    } else if (command == QLatin1String("mix")) {
        send(CmdMix, 0);
    } else if (command == QLatin1String("play")) {
        if (sub == QLatin1String("playnext")) {
            m_services.SetTodo(CmdPlayNext, req.getJsonKey(QStringLiteral("fid")));
            send(CmdPlayNext, 0);
        } else if (sub == QLatin1String("playnow")) {
            m_services.SetTodo(CmdPlayNow, req.getJsonKey(QStringLiteral("fid")));
            send(CmdPlayNow, 0);
        } else {
            TvlCurrentStatus status(m_dataPath);
            status.Load();
            send(status.PlayerPlay == QLatin1String("0") ? CmdPlay : CmdStop, 0);
        }
    }
}

void RemotegateEngine::logRequest(const request &req)
{
    const QString command = req.getJsonKey(QStringLiteral("command"));
    if (QStringLiteral("status").contains(command))
        return;
    // Each line is put together in one piece: this runs for most requests.
    if (req.isJson())
        emit logLine(now() % QLatin1Char(' ') % req.CurrentRemoteUser->userName % QLatin1Char(' ') %
                     req.Url() % QLatin1Char(' ') % command);
    else
        emit logLine(now() % QLatin1String(" [") % req.contentType() % QLatin1String("] ") % req.Url());
}

bool RemotegateEngine::lookAtFile(const QString &path, CachedFile &seen)
{
    // One look at the name for every request of a kept file: its identity,
    // size and times as the inode tells them. The file system's own identity
    // (a further call) is not asked: what is compared here was seen by this
    // process a moment ago, where the device number still names the same
    // file system. Where the file system keeps no birth time, the full look
    // gives the mark that tells a new file at the same inode.
    const QByteArray name = QFile::encodeName(path);
    constexpr unsigned wanted = STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    struct statx st {};
    if (::statx(AT_FDCWD, name.constData(), 0, wanted, &st) != 0 || !S_ISREG(st.stx_mode))
        return false;
    if (!(st.stx_mask & STATX_BTIME)) {
        const std::optional<fileid::FileVersion> version = fileid::versionAt(name);
        if (!version)
            return false;
        seen.version = *version;
        return true;
    }
    seen.version = fileid::versionSeenNow(st);
    return true;
}

bool RemotegateEngine::settledFile(const CachedFile &seen)
{
    // File times move in coarse steps: a file changed within the last second
    // could change again without its times showing it.
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const qint64 now = qint64(clock.tv_sec) * 1000000000 + clock.tv_nsec;
    return now - std::max(seen.version.modifiedNs, seen.version.changedNs) > 1000000000;
}

void RemotegateEngine::loadPlayerStatus()
{
    // The reply shows the file as it is now; a file that has been still for
    // over a second and shows the same identity, size and times as last
    // time holds the same bytes, so reading it again would give the same
    // fields (a short record leaves them as they are either way).
    CachedFile seen;
    const bool present = lookAtFile(m_playerStatus.filePath(), seen);
    if (present && m_playerStatusKept && m_playerStatusSeen.sameFile(seen))
        return;
    m_playerStatusKept = false;
    const TvlCurrentStatus &s = m_playerStatus;
    m_playerStatus.Load();
    m_statusTexts.position = QString::number(s.Position);
    m_statusTexts.time = QStringLiteral("- ") + FormatMilliseconds(s.PositionStopp - s.Position, 2);
    m_statusTexts.talkover = QString::number(s.Talkover);
    if (present && settledFile(seen)) {
        m_playerStatusSeen = seen;
        m_playerStatusKept = true;
    }
}

void RemotegateEngine::addPlayerStatus(JsonMap &reply)
{
    TvlCurrentStatus &s = m_playerStatus;
    loadPlayerStatus();
    reply.Add(QStringLiteral("titel"), s.Titel);
    reply.Add(QStringLiteral("interpret"), s.Interpret);
    reply.Add(QStringLiteral("playlistid"), m_playlistId);
    reply.Add(QStringLiteral("trackno"), s.TrackNo);
    reply.Add(QStringLiteral("position"), m_statusTexts.position);
    reply.Add(QStringLiteral("time"), m_statusTexts.time);
    reply.Add(QStringLiteral("talkover"), m_statusTexts.talkover);
    reply.Add(QStringLiteral("playerplay"), s.PlayerPlay);
    reply.Add(QStringLiteral("percent"), int(s.PercentPosition));
    reply.Add(QStringLiteral("nextfid"), s.PlayerFIDNext);
}

namespace {

constexpr int kServedFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A path the system would not resolve beneath its folder (an absolute link,
// which may still lead inside): resolved here and opened; the file that was
// opened must lie inside the folder's real path, which is asked of the
// descriptor, so a link swapped in after the path was resolved is caught.
int openResolvedInside(const QByteArray &name, const QString &realFolder)
{
    char *walked = ::realpath(name.constData(), nullptr);
    const QByteArray resolved = walked ? QByteArray(walked) : QByteArray();
    std::free(walked);
    const QByteArray inside = QFile::encodeName(realFolder) + '/';
    if (realFolder.isEmpty() || !resolved.startsWith(inside)) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(resolved.constData(), kServedFlags | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    char opened[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), opened, sizeof opened);
    if (n <= 0 || size_t(n) >= sizeof opened || !QByteArray(opened, n).startsWith(inside)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

} // namespace

int RemotegateEngine::openServed(const QString &path, CachedFile &seen)
{
    // The request parser keeps ".." and escapes out of the path; a symbolic
    // link inside the folder could still lead out of it, to the station
    // database or a system file, so the file must lie inside the real
    // folder. The system resolves the path relative to the folder kept open
    // and refuses to leave it on the way. The file is opened once, without
    // blocking (a pipe put where a file was must not stop the server), and
    // whatever is checked is checked on that descriptor, which is then what
    // is read or sent: the path is never looked up a second time. The folder
    // is opened again when its name comes to stand for another one.
    errno = ENOENT;
    const bool picture = path.startsWith(m_realImageFolder.inside);
    RealFolder &real = picture ? m_realImageFolder : m_realWebFolder;
    if (!path.startsWith(real.inside))
        return -1;
    const QByteArray name = QFile::encodeName(path);
    const QByteArray &folderName = real.name;
    struct stat st {};
    if (::stat(folderName.constData(), &st) != 0)
        return -1;
    if (real.fd < 0 || !(real.id == fileid::seenNow(st))) {
        if (real.fd >= 0)
            ::close(real.fd);
        char *resolved = ::realpath(folderName.constData(), nullptr);
        real.path = resolved ? QFile::decodeName(resolved) : QString();
        std::free(resolved);
        real.fd = ::open(folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        real.id = fileid::seenNow(st);
        if (real.fd < 0)
            return -1;
    }
    open_how how{};
    how.flags = kServedFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = int(::syscall(SYS_openat2, real.fd, name.constData() + folderName.size() + 1, &how, sizeof how));
    if (fd < 0 && (errno == EXDEV || errno == ENOSYS))
        fd = openResolvedInside(name, real.path);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !fileid::versionOf(fd, seen.version)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

HttpReply RemotegateEngine::staticFile(const request &req)
{
    // The web client's files are asked for again and again: their bytes are
    // kept with the file's identity, size and times, so a request costs the
    // open and a look at the descriptor rather than reading the file. A file
    // that changed in any of these is read again. A large file is not read
    // here at all: the transport sends it from the descriptor as the client
    // takes it, and the descriptor is kept for the next replies alike.
    // A client that may not have the file is refused alike whether it is
    // there or not: nothing is opened for it.
    if (!response::mayReceive(req))
        return HttpReply::text(response().responseOK(req.contentType(), QByteArray(), req));
    CachedFile seen;
    const QString path = req.getDateiName();
    // A file kept that was found beneath its folder a moment ago, and that
    // the path still leads to (the same identity, size and times), needs no
    // more than a look: its bytes were read from that file (or its
    // descriptor is that file), so wherever the path may lead meanwhile,
    // nothing else is sent.
    const qint64 t = m_clock.elapsed();
    auto cached = m_fileCache.find(path);
    auto keptOpen = m_keptDescriptors.find(path);
    const bool cachedNow = cached != m_fileCache.end() && t - cached->foundInsideMs < FoundInsideForMs;
    const bool keptOpenNow =
        keptOpen != m_keptDescriptors.end() && t - keptOpen->foundInsideMs < FoundInsideForMs;
    if ((cachedNow || keptOpenNow) && lookAtFile(path, seen)) {
        if (cachedNow && cached->sameFile(seen))
            return keptReply(*cached, req.contentType());
        if (keptOpenNow && keptOpen->sameFile(seen))
            return keptReply(*keptOpen, req.contentType());
    }
    // A descriptor kept is of no more use once the name is looked up again:
    // closed, it holds no removed file's space on the disk either.
    if (keptOpen != m_keptDescriptors.end())
        m_keptDescriptors.erase(keptOpen);
    const int fd = path.isEmpty() ? (errno = ENOENT, -1) : openServed(path, seen);
    if (fd < 0) {
        // Out of descriptors or memory is not "not found": the client is
        // told to come back.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
            return HttpReply::text(response::responseBusy());
        return HttpReply::text(response().responseNotFound(req));
    }
    auto file = std::make_shared<const ReplyFile>(fd);
    HttpReply reply;
    const auto fromFile = [&] {
        reply.head = response::okHead(req.contentType(), seen.version.size);
        reply.file = std::move(file);
        reply.fileSize = seen.version.size;
        return reply;
    };
    if (seen.version.size > MaxCachedFileBytes) {
        // Its descriptor is kept for the next replies, a few files at a
        // time; the one looked up longest ago makes room.
        if (m_keptDescriptors.size() >= MaxKeptDescriptors)
            m_keptDescriptors.erase(std::min_element(
                m_keptDescriptors.begin(), m_keptDescriptors.end(),
                [](const CachedFile &a, const CachedFile &b) { return a.foundInsideMs < b.foundInsideMs; }));
        CachedFile entry = seen;
        entry.file = std::move(file);
        entry.foundInsideMs = t;
        return keptReply(*m_keptDescriptors.insert(path, entry), req.contentType());
    }
    if (cached != m_fileCache.end() && cached->sameFile(seen)) {
        cached->foundInsideMs = m_clock.elapsed();
        return keptReply(*cached, req.contentType());
    }
    // A file is kept only once it has been still for longer than a second,
    // and only while the files kept have room for it. Any other goes from
    // its descriptor as the client takes it: a copy for each reply would let
    // slow readers of many different files hold the server's memory.
    if (cached != m_fileCache.end()) {
        m_fileCacheBytes -= cached->bytes.size();
        m_fileCache.erase(cached);
    }
    if (!settledFile(seen) || !roomToKeep(seen.version.size))
        return fromFile();
    // The bytes the descriptor showed: what the file holds now, up to the
    // size it had a moment ago.
    QByteArray bytes(qsizetype(seen.version.size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    if (got != seen.version.size)
        return fromFile(); // it changed meanwhile: not kept
    CachedFile entry = seen;
    entry.bytes = bytes;
    entry.foundInsideMs = m_clock.elapsed();
    m_fileCacheBytes += bytes.size();
    return keptReply(*m_fileCache.insert(path, entry), req.contentType());
}

HttpReply RemotegateEngine::keptReply(CachedFile &kept, const QString &contentType)
{
    // Head and body are shared, not copied, by the replies.
    if (kept.head.isEmpty() || kept.headType != contentType) {
        kept.head = response::okHead(contentType, kept.file ? kept.version.size : kept.bytes.size());
        kept.headType = contentType;
    }
    HttpReply reply;
    reply.head = kept.head;
    if (kept.file) {
        reply.file = kept.file;
        reply.fileSize = kept.version.size;
    } else {
        reply.body = kept.bytes;
    }
    return reply;
}

bool RemotegateEngine::roomToKeep(qint64 size)
{
    // Files no reply holds any more make room; those still being sent stay
    // (dropping them would free nothing).
    for (auto it = m_fileCache.begin();
         it != m_fileCache.end() && m_fileCacheBytes + size > MaxFileCacheBytes;) {
        if (it->bytes.isDetached()) {
            m_fileCacheBytes -= it->bytes.size();
            it = m_fileCache.erase(it);
        } else {
            ++it;
        }
    }
    return m_fileCacheBytes + size <= MaxFileCacheBytes;
}

void RemotegateEngine::refreshPlaylistId()
{
    try {
        m_playlistId = m_services.GetPlaylistChecksum();
    } catch (const std::exception &e) {
        emit logLine(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" [error] ") +
                     QString::fromUtf8(e.what()));
    }
}

} // namespace tvl
