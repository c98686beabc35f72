// The request loop of the server window: parse, log, then a static file or
// a JSON command with the player status, and the player messages.
#include "webserver/Webserver.h"

#include "platform/gxmessage/GXMessage.h"
#include "platform/vbrt/Conversion.h"
#include "webserver/IsMsgWindow.h"
#include "webserver/Mod_MilliSecToMin.h"
#include "webserver/response.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QListWidget>
#include <QTime>

#include <algorithm>
#include <cmath>

#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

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

} // namespace

void Webserver::addLogLine(const QString &line)
{
    // Lines reach the list a few times a second rather than one by one, so
    // a busy server does not lay out the list for every request.
    m_pendingLog.append(line);
    if (m_pendingLog.size() > MaxLogLines)
        m_pendingLog.removeFirst();
    if (!m_logFlush.isActive())
        m_logFlush.start();
}

void Webserver::flushLog()
{
    m_logFlush.stop();
    if (m_pendingLog.isEmpty())
        return;
    listLog->setUpdatesEnabled(false);
    QStringList newestFirst;
    newestFirst.reserve(m_pendingLog.size());
    for (auto it = m_pendingLog.crbegin(); it != m_pendingLog.crend(); ++it)
        newestFirst.append(*it);
    m_pendingLog.clear();
    const int keep = std::max(0, MaxLogLines - int(newestFirst.size()));
    while (listLog->count() > keep)
        delete listLog->takeItem(listLog->count() - 1);
    listLog->insertItems(0, newestFirst);
    listLog->setUpdatesEnabled(true);
}

void Webserver::ProcessRequest(int slot, const QByteArray &text)
{
    // A failure while serving one request is answered with 500; the server
    // goes on with the next.
    try {
        handleRequest(slot, text);
    } catch (const std::exception &e) {
        addLogLine(now() + QStringLiteral(" [error] ") + QString::fromUtf8(e.what()));
        sendReply(slot, plainReply(500, "Internal Server Error"));
    } catch (...) {
        sendReply(slot, plainReply(500, "Internal Server Error"));
    }
}

void Webserver::handleRequest(int slot, const QByteArray &text)
{
    request req(m_dataPath, m_services.webUsers());
    req.setRequestData(text);
    LogRequest(req);
    if (!req.isJson()) {
        sendReply(slot, SendStaticFile(req));
        return;
    }

    const std::shared_ptr<RemoteUser> user = req.CurrentRemoteUser;
    // Without "login" nothing runs, no command and no query: the reply is
    // the refusal (401 without credentials, 403 with them).
    if (!user->hasPermission(QStringLiteral("login"))) {
        sendReply(slot, response().responseOK(QStringLiteral("application/json"), QByteArray(), req));
        return;
    }
    bool admitted = true;
    {
        QString ip;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (m_slots[size_t(slot)].fd >= 0 &&
            ::getpeername(int(m_slots[size_t(slot)].fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) ==
                0) {
            const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
            bool mapped = false;
            const quint32 v4 = address.toIPv4Address(&mapped);
            ip = mapped ? QHostAddress(v4).toString() : address.toString();
        }
        admitted = m_services.canClientConnect(ip);
        UpdateCaption();
    }

    const QString command = req.getJsonKey(QStringLiteral("command"));
    const auto reply = newJsonMap();
    reply->Add(QStringLiteral("command"), command);
    reply->Add(QStringLiteral("status"), QStringLiteral("ok"));
    reply->Add(QStringLiteral("permission"), user->Permissions);
    AddPlayerStatus(*reply);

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
        runPlayerCommand(command, req);
    }

    const QByteArray json = ToJsonText(JsonValue(reply)).toUtf8();
    sendReply(slot, response().responseOK(QStringLiteral("application/json"), json, req));
}

void Webserver::runPlayerCommand(const QString &command, const request &req)
{
    const QString sub = req.getJsonKey(QStringLiteral("subcommand"));
    if (command == QLatin1String("login")) {
        if (sub == QLatin1String("toplaylist")) {
            // Only a wish that was placed is announced to the player.
            const qint32 playlist = m_services.AddWish(req);
            if (playlist > 0)
                BroadcastMessage(MsgPlayerCommand, CmdTrackAdded, playlist);
        }
    } else if (command == QLatin1String("jinglestopall")) {
        BroadcastMessage(MsgPlayerCommand, CmdJingleStopAll, 0);
    } else if (command == QLatin1String("jingle")) {
        BroadcastMessage(MsgPlayerCommand, CmdJingle,
                         toLong(req.getJsonMap().value(QStringLiteral("param"))));
    } else if (command == QLatin1String("talkover")) {
        BroadcastMessage(MsgPlayerCommand, CmdTalkover, 0);
    } else if (command == QLatin1String("stop")) {
        BroadcastMessage(MsgPlayerCommand, CmdStop, 0);
    } else if (command == QLatin1String("mix")) {
        BroadcastMessage(MsgPlayerCommand, CmdMix, 0);
    } else if (command == QLatin1String("play")) {
        if (sub == QLatin1String("playnext")) {
            m_services.SetTodo(CmdPlayNext, req.getJsonKey(QStringLiteral("fid")));
            BroadcastMessage(MsgPlayerCommand, CmdPlayNext, 0);
        } else if (sub == QLatin1String("playnow")) {
            m_services.SetTodo(CmdPlayNow, req.getJsonKey(QStringLiteral("fid")));
            BroadcastMessage(MsgPlayerCommand, CmdPlayNow, 0);
        } else {
            TvlCurrentStatus status(m_dataPath);
            status.Load();
            BroadcastMessage(MsgPlayerCommand, status.PlayerPlay == QLatin1String("0") ? CmdPlay : CmdStop,
                             0);
        }
    }
}

void Webserver::LogRequest(const request &req)
{
    const QString command = req.getJsonKey(QStringLiteral("command"));
    if (QStringLiteral("status").contains(command))
        return;
    if (req.isJson())
        addLogLine(now() + QLatin1Char(' ') + req.CurrentRemoteUser->userName + QLatin1Char(' ') + req.Url() +
                   QLatin1Char(' ') + command);
    else
        addLogLine(now() + QStringLiteral(" [") + req.contentType() + QStringLiteral("] ") + req.Url());
}

bool Webserver::lookAtFile(const QString &path, CachedFile &seen)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto stamp = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    seen =
        CachedFile{QByteArray(), qint64(st.st_ino), qint64(st.st_size), stamp(st.st_mtim), stamp(st.st_ctim)};
    return true;
}

bool Webserver::settledFile(const CachedFile &seen)
{
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const qint64 now = qint64(clock.tv_sec) * 1000000000 + clock.tv_nsec;
    return now - std::max(seen.modified, seen.changed) > 1000000000;
}

void Webserver::loadPlayerStatus()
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

void Webserver::AddPlayerStatus(JsonMap &reply)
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

QByteArray Webserver::SendStaticFile(const request &req)
{
    // The web client's files are asked for again and again: their bytes are
    // kept with the file's identity, size and times, so a request costs one
    // look at the file rather than opening and reading it. A file that
    // changed in any of these is read again.
    const QString path = req.getDateiName();
    CachedFile seen;
    if (path.isEmpty() || !lookAtFile(path, seen))
        return response().responseNotFound(req);
    const auto cached = m_fileCache.constFind(path);
    if (cached != m_fileCache.constEnd() && cached->sameFile(seen))
        return response().responseOK(req.contentType(), cached->bytes, req);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return response().responseNotFound(req);
    const QByteArray bytes = file.readAll();
    // A file is kept only once it has been still for longer than a second.
    const bool settled = settledFile(seen);
    if (settled && bytes.size() == seen.size && bytes.size() <= MaxCachedFileBytes) {
        if (cached != m_fileCache.constEnd()) {
            m_fileCacheBytes -= cached->bytes.size();
            m_fileCache.erase(cached);
        }
        if (m_fileCacheBytes + bytes.size() > MaxFileCacheBytes) {
            m_fileCache.clear();
            m_fileCacheBytes = 0;
        }
        CachedFile entry = seen;
        entry.bytes = bytes;
        m_fileCache.insert(path, entry);
        m_fileCacheBytes += bytes.size();
    }
    return response().responseOK(req.contentType(), bytes, req);
}

void Webserver::BroadcastMessage(qint32 message, qint32 value1, qint32 value2)
{
    const qint32 own = GXMessage1->MessageHandle();
    for (const QString &line : m_context.settings().getSection(QStringLiteral("Message"))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const qint32 handle = toLong(eq < 0 ? line : line.mid(eq + 1));
        if (handle != own && IsMsgWindow(handle)) {
            GXMessage1->SetTarget(handle);
            GXMessage1->Send(message, value1, value2);
        }
    }
}

void Webserver::SendStatusRequest()
{
    const qint32 handle =
        m_context.settings().GetKeyValueLong(QStringLiteral("Message"), QStringLiteral("Handle.DJ"), 0);
    GXMessage1->SetTarget(handle);
    GXMessage1->Send(MsgStatusRequest, 3, GXMessage1->MessageHandle());
}

} // namespace tvl
