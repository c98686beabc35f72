// Tasks on a few threads whose results come back in the order given: a later
// task runs while an earlier one waits, results are handed back in turn, and
// tasks on the same thing never overlap.
#include "tagwriter/OrderedLanes.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace tvl {
namespace {

TEST(OrderedLanes, ResultsComeBackInTheOrderGivenWhileLaterTasksRunAlongside)
{
    QList<int> handedBack;
    QSemaphore gate;
    std::atomic<bool> firstSawTheGate{false};
    {
        OrderedLanes<int> lanes(3, [&](int &result) { handedBack << result; });
        // The first task can only end once the third has run beside it.
        lanes.add({QStringLiteral("a")}, [&] {
            firstSawTheGate = gate.tryAcquire(1, 10000);
            return 0;
        });
        lanes.addReady(1);
        lanes.add({QStringLiteral("b")}, [] { return 2; });
        lanes.add({QStringLiteral("c")}, [&] {
            gate.release();
            return 3;
        });
        lanes.finish();
        EXPECT_EQ(handedBack, (QList<int>{0, 1, 2, 3}));
        lanes.add({QStringLiteral("a")}, [] { return 4; }); // usable again after finish
        lanes.finish();
    }
    EXPECT_TRUE(firstSawTheGate);
    EXPECT_EQ(handedBack, (QList<int>{0, 1, 2, 3, 4}));
}

TEST(OrderedLanes, TasksOnTheSameThingRunOneAfterTheOtherInTheirOrder)
{
    QMutex mutex;
    std::map<QString, int> running;
    std::map<QString, QList<int>> order;
    int overlaps = 0, mostAtOnce = 0, atOnce = 0;
    QList<int> handedBack;
    const QStringList things = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    {
        OrderedLanes<int> lanes(4, [&](int &result) { handedBack << result; });
        for (int i = 0; i < 60; ++i) {
            // Every fifth task touches two things at once.
            QStringList keys{things[i % 3]};
            if (i % 5 == 0)
                keys << things[(i + 1) % 3];
            lanes.add(keys, [&, keys, i] {
                {
                    QMutexLocker lock(&mutex);
                    mostAtOnce = qMax(mostAtOnce, ++atOnce);
                    for (const QString &key : keys) {
                        overlaps += running[key]++ > 0;
                        order[key] << i;
                    }
                }
                QThread::usleep(300);
                QMutexLocker lock(&mutex);
                --atOnce;
                for (const QString &key : keys)
                    --running[key];
                return i;
            });
        }
        lanes.finish();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_LE(mostAtOnce, 4);
    for (const auto &[key, indexes] : order) {
        QList<int> sorted = indexes;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(indexes, sorted) << key.toStdString();
    }
    ASSERT_EQ(handedBack.size(), 60);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(handedBack[i], i);
}

} // namespace
} // namespace tvl
