#pragma once
// Runs the event loop until a condition holds, checking it every millisecond
// so that messages and queued sends keep flowing at full speed.
#include <QEventLoop>
#include <QTimer>

namespace tvl::test {

template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

} // namespace tvl::test
