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

// Runs the event loop until every timer of this thread with an interval of
// at most intervalMs that is running now has had its tick, however slow the
// machine: a precise timer of that interval (plus a coarse timer's 5 % slack)
// started now expires after them, and the event loop hands out expired
// timers in the order they expire. For checks that a timer did not act.
inline void waitPastTimersOf(int intervalMs)
{
    QEventLoop loop;
    QTimer marker;
    marker.setTimerType(Qt::PreciseTimer);
    marker.setSingleShot(true);
    QObject::connect(&marker, &QTimer::timeout, &loop, &QEventLoop::quit);
    marker.start(intervalMs + intervalMs / 20 + 2);
    loop.exec();
}

// Runs the event loop until every event posted to this thread so far has
// been handled (a zero-timer step, a delivery queued from a worker): a marker
// posted now comes after them. For checks that nothing more came.
inline bool waitPastPostedEvents(int timeoutMs = 20000)
{
    QObject marker;
    bool passed = false;
    QMetaObject::invokeMethod(
        &marker, [&passed] { passed = true; }, Qt::QueuedConnection);
    return waitUntil([&passed] { return passed; }, timeoutMs);
}

} // namespace tvl::test
