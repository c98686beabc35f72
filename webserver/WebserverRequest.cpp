// The server window's request log and its messages to the player programs.
#include "webserver/Webserver.h"

#include "foundation/IsMsgWindow.h"
#include "platform/gxmessage/GXMessage.h"
#include "platform/vbrt/Conversion.h"

#include <QListWidget>

#include <algorithm>
#include <cmath>

namespace tvl {

void Webserver::addLogLine(const QString &line)
{
    // Lines reach the list a few times a second rather than one by one, so
    // a busy server does not lay out the list for every request. A line is
    // cut to what the list can show: the text of a line is laid out again
    // at every repaint, and a request's values (a command of a megabyte)
    // would otherwise keep the server's thread busy with that alone.
    m_pendingLog.append(
        line.size() > MaxLogLineLength ? line.left(MaxLogLineLength) + QStringLiteral("\u2026") : line);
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

void Webserver::RefreshPlaylistId()
{
    m_engine.refreshPlaylistId();
}

void Webserver::BroadcastMessage(qint32 message, qint32 value1, qint32 value2)
{
    // Every message handle the settings publish, but the window's own.
    const qint32 own = GXMessage1->MessageHandle();
    for (const QString &line : m_context.settings().getSection(QStringLiteral("Message"))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const double v = vbrt::roundHalfEven(vbrt::Val(eq < 0 ? line : line.mid(eq + 1)));
        const qint32 handle = std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0 ? qint32(v) : 0;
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
