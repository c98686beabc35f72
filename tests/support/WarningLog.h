#pragma once
// The warnings (qWarning) logged while it lives, from any thread; what was
// logged before it and after it goes to the handler that was there.
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace tvl::test {

class WarningLog {
public:
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::handle))
    {
        std::lock_guard lock(s_mutex);
        s_lines = &m_lines;
    }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(s_mutex);
        s_lines = nullptr;
    }
    WarningLog(const WarningLog &) = delete;
    WarningLog &operator=(const WarningLog &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        std::lock_guard lock(s_mutex);
        if (s_lines && type == QtWarningMsg)
            *s_lines << text;
    }
    static inline std::mutex s_mutex;
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

} // namespace tvl::test
