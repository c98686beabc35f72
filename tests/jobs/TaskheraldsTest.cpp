#include "jobs/taskherald/Taskheralds.h"
#include "jobcommon/GlobalAutosave.h"
#include "tests/jobs/JobRecorder.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <signal.h>

using namespace tvl;

namespace {

constexpr qint64 kMinute = 60000;

class TaskheraldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dataPath = test::freshDir("data");
        for (const char *name : {"Alpha", "Beta", "Gamma", "Once", "Twice", "Slow"})
            recorder.addProgram(name, QString(name) == "Slow" ? 60 : 0);
    }

    void writeJobFile(const QByteArray &text)
    {
        QFile file(dataPath + "/Taskherald.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    std::unique_ptr<Taskheralds> makeList()
    {
        auto list =
            std::make_unique<Taskheralds>(dataPath, recorder.programFolder(), [this] { return clock; });
        list->setExitSpacing(10);
        list->LoadJobs();
        return list;
    }

    QStringList logLines() const
    {
        QFile file(jobLogPath(dataPath));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    // The job and action fields of each log line (date and time cut off).
    QStringList logEntries() const
    {
        QStringList entries;
        for (const QString &line : logLines())
            entries << line.mid(28).simplified();
        return entries;
    }

    QString dataPath;
    test::JobRecorder recorder;
    qint64 clock = 1000;
};

TEST_F(TaskheraldsTest, LoadsJobsSortedWithDefaults)
{
    writeJobFile("[JobName]\nBeta=2\nGamma=10\nnot a job\nAlpha=1=x\nEmpty=\nSame=2\n"
                 "[JobIntervall]\nGamma=0\nAlpha=-1\nEmpty=abc\nSame=7\n"
                 "[JobActive]\nSame=2\n[JobDesc]\nBeta=Beschreibung\n[isJobOption]\nBeta=1\n"
                 "[JobOption]\nBeta=/srv\n[JobExeName]\nBeta=Beta.exe\n");
    auto list = makeList();
    const QList<Taskherald> &jobs = list->ListJobs();
    ASSERT_EQ(jobs.size(), 5);
    QStringList order;
    for (const Taskherald &job : jobs)
        order << job.sJobName;
    // Ordinal text order of the sort values; equal values keep their line order.
    EXPECT_EQ(order, (QStringList{"Empty", "Alpha", "Gamma", "Beta", "Same"}));

    struct Expect {
        qint32 interval;
        bool oneShot;
        qint64 nextRun;
        qint32 active;
    };
    const QList<Expect> expected{
        {14400, false, clock + 14400 * kMinute, 1},       // not a number: 0, then ten days
        {-1, true, clock + (-1 + 1) * kMinute, 1},        // one-shot at position 1
        {14400, false, clock + (14400 + 2) * kMinute, 1}, // 0 means ten days
        {5, false, clock + (5 + 3) * kMinute, 1},         // missing: 5 minutes
        {7, false, clock + (7 + 4) * kMinute, 2},         // only 1 is active
    };
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(jobs[i].lJobIntervall, expected[i].interval) << i;
        EXPECT_EQ(jobs[i].bOneShot, expected[i].oneShot) << i;
        EXPECT_EQ(jobs[i].lNextRun, expected[i].nextRun) << i;
        EXPECT_EQ(jobs[i].lJobActive, expected[i].active) << i;
        EXPECT_EQ(jobs[i].lIndex, i + 1);
    }
    EXPECT_EQ(jobs[3].sJobExeName, "Beta.exe");
    EXPECT_EQ(jobs[3].sJobDesc, "Beschreibung");
    EXPECT_TRUE(jobs[3].isJobOption);
    EXPECT_EQ(jobs[3].sJobOption, "/srv");
    EXPECT_TRUE(logLines().isEmpty());
}

// A number beyond 32 bits cannot be loaded: each such field writes one
// "Jobsteuerung" line and keeps its initial 0, so such an interval is ten
// days (0 means ten days) and never every five minutes. A negative number
// other than the one-shot -1 fits no job and reads as the default, silently.
TEST_F(TaskheraldsTest, StoredNumbersThatFitNoJobAreLoggedOrGiveTheDefaults)
{
    struct Case {
        QString stored;
        qint32 interval;
        bool logged;
    };
    QList<Case> cases{{"-2", 5, false}, {"-40000.5", 5, false}, {"2147483647", 2147483647, false}};
    for (const QString &stored : test::kTooLarge) // 99999999999, -5e9, 1e400, &H1FFFFFFFF
        cases.append({stored, 14400, true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QFile::remove(jobLogPath(dataPath));
        const QByteArray v = c.stored.toUtf8();
        writeJobFile("[JobName]\nAlpha=1\n[JobIntervall]\nAlpha=" + v + "\n[JobRunExit]\nAlpha=" + v +
                     "\n[isJobOption]\nAlpha=" + v + "\n");
        auto list = makeList();
        ASSERT_EQ(list->ListJobs().size(), 1);
        const Taskherald &job = list->ListJobs().first();
        EXPECT_EQ(job.lJobIntervall, c.interval);
        EXPECT_FALSE(job.bOneShot);
        EXPECT_EQ(job.lNextRun, clock + qint64(c.interval) * kMinute);
        EXPECT_EQ(job.lRunByExit, c.interval == 2147483647 ? c.interval : 0);
        EXPECT_EQ(job.isJobOption, c.interval == 2147483647);
        // One line for each of the three fields that could not be loaded.
        EXPECT_EQ(logEntries(), c.logged ? QStringList(3, "Jobsteuerung Overflow") : QStringList());
    }
}

// JobActive is read as the settings reader reads every whole number: the
// number the text starts with (sign, decimals, exponent, &H and &O as the
// run time reads them), rounded with halves to the even neighbour. Only the
// result 1 switches a job on, so everything from above 0.5 to below 1.5 is
// on; any other stored value, also one that fits no number, leaves it off,
// at loading and at every pass.
TEST_F(TaskheraldsTest, OnlyOneSwitchesAJobOn)
{
    struct Case {
        QString stored;
        bool active;
    };
    QList<Case> cases{{"1", true},    {"1.4", true},  {"0.6", true}, {"1.0", true},         {"+1", true},
                      {"01", true},   {"1e0", true},  {"&H1", true}, {" 1 ", true},         {"1x", true},
                      {"1.5", false}, {"0.5", false}, {"-2", false}, {"4294967297", false}, {"abc", false},
                      {"", false},    {"0", false},   {"2", false},  {"-1", false},         {"0x1", false}};
    for (const QString &stored : test::kTooLarge)
        cases.append({stored, false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QFile::remove(jobLogPath(dataPath));
        writeJobFile("[JobName]\nAlpha=1\n[JobExeName]\nAlpha=Alpha.exe\n[JobIntervall]\nAlpha=1\n"
                     "[JobActive]\nAlpha=" +
                     c.stored.toUtf8() + "\n");
        auto list = makeList();
        EXPECT_EQ(list->ListJobs().first().lJobActive == 1, c.active);
        clock += 2 * kMinute;
        list->ExecuteJobs(9);
        EXPECT_EQ(logEntries(), c.active ? QStringList{"Alpha Run Job 9"} : QStringList());
    }
}

TEST_F(TaskheraldsTest, NoJobsNoStarts)
{
    writeJobFile("[JobIntervall]\nAlpha=5\n");
    auto list = makeList();
    EXPECT_TRUE(list->ListJobs().isEmpty());
    clock += 100 * kMinute;
    list->ExecuteJobs(4711);
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(TaskheraldsTest, StartsDueJobsWithTheHandleAndReschedules)
{
    writeJobFile("[JobName]\nAlpha=1\nBeta=2\n[JobExeName]\nAlpha=Alpha.exe\nBeta=Beta.exe\n"
                 "[JobIntervall]\nAlpha=5\nBeta=5\n");
    auto list = makeList();
    clock += 5 * kMinute; // Alpha's start time reached, not passed
    list->ExecuteJobs(4711);
    EXPECT_TRUE(logLines().isEmpty());
    clock += 1;
    list->ExecuteJobs(4711);
    ASSERT_TRUE(recorder.waitForStarts(1));
    EXPECT_EQ(recorder.starts(), QStringList{"Alpha 4711"});
    EXPECT_EQ(list->ListJobs()[0].lNextRun, clock + 5 * kMinute);
    EXPECT_FALSE(list->ListJobs()[0].sLastRun.isEmpty());
    EXPECT_EQ(logEntries(), QStringList{"Alpha Run Job 4711"});

    clock += 5 * kMinute + 1; // both due now; the log keeps list order
    ASSERT_TRUE(test::waitUntil([&] { return !Taskheralds::stillRunning(list->ListJobs()[0]); }, 10000));
    list->ExecuteJobs(4711);
    ASSERT_TRUE(recorder.waitForStarts(3));
    EXPECT_EQ(logEntries(), (QStringList{"Alpha Run Job 4711", "Alpha Run Job 4711", "Beta Run Job 4711"}));
}

TEST_F(TaskheraldsTest, OneShotJobsRunOnceAndLeaveTheList)
{
    writeJobFile("[JobName]\nOnce=1\nAlpha=2\nTwice=3\n[JobExeName]\nOnce=Once.exe\nAlpha=Alpha.exe\n"
                 "Twice=Twice\n[JobIntervall]\nOnce=-1\nTwice=-1\n");
    auto list = makeList();
    list->ExecuteJobs(99);
    ASSERT_TRUE(recorder.waitForStarts(2));
    ASSERT_EQ(list->ListJobs().size(), 1);
    EXPECT_EQ(list->ListJobs()[0].sJobName, "Alpha");
    list->ExecuteJobs(99);
    QSignalSpy done(list.get(), &Taskheralds::exitRunFinished);
    list->ExecuteJobsByExit(99);
    ASSERT_TRUE(done.wait(5000));
    ASSERT_TRUE(recorder.waitForStarts(3));
    QStringList starts = recorder.starts();
    starts.sort();
    EXPECT_EQ(starts, (QStringList{"Alpha 99", "Once 99", "Twice 99"}));
}

TEST_F(TaskheraldsTest, InactiveJobsAreNotStartedAndTheFileIsReadAgain)
{
    writeJobFile("[JobName]\nAlpha=1\nBeta=2\n[JobExeName]\nAlpha=Alpha.exe\nBeta=Beta.exe\n"
                 "[JobActive]\nAlpha=0\n");
    auto list = makeList();
    clock += 60 * kMinute;
    list->ExecuteJobs(7);
    ASSERT_TRUE(recorder.waitForStarts(1));
    // Switched over by another program while the scheduler runs.
    writeJobFile("[JobName]\nAlpha=1\nBeta=2\n[JobExeName]\nAlpha=Alpha.exe\nBeta=Beta.exe\n"
                 "[JobActive]\nAlpha=1\nBeta=0\n");
    clock += 60 * kMinute;
    list->ExecuteJobs(7);
    ASSERT_TRUE(recorder.waitForStarts(2));
    EXPECT_EQ(recorder.starts(), (QStringList{"Beta 7", "Alpha 7"}));
    // The exit run starts no job whose run has not ended.
    ASSERT_TRUE(test::waitUntil([&] { return !Taskheralds::stillRunning(list->ListJobs()[0]); }, 10000));
    QSignalSpy done(list.get(), &Taskheralds::exitRunFinished);
    list->ExecuteJobsByExit(7);
    ASSERT_TRUE(done.wait(5000));
    ASSERT_TRUE(recorder.waitForStarts(3));
    EXPECT_EQ(recorder.starts().last(), "Alpha 7");
    EXPECT_EQ(logEntries().size(), 2); // the exit run logs nothing
}

// A job whose program is missing or refused is tried at every pass, but
// its failure is logged once (one line that says why) and then once an hour.
TEST_F(TaskheraldsTest, RefusedProgramNamesAreNotStartedAndSayWhy)
{
    writeJobFile("[JobName]\nA=1\nB=2\nC=3\nD=4\nE=5\nBeta=6\n"
                 "[JobExeName]\nA=../Alpha.exe\nB=/bin/true\nC=Missing.exe\nE=..\nBeta=Beta.exe\n"
                 "[JobIntervall]\nBeta=100\n");
    auto list = makeList();
    clock += 106 * kMinute; // every job due, Beta (sixth) not again for the rest of the test
    list->ExecuteJobs(5);
    ASSERT_TRUE(recorder.waitForStarts(1));
    EXPECT_EQ(recorder.starts(), QStringList{"Beta 5"});
    const QStringList entries = logEntries();
    ASSERT_EQ(entries.size(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(entries[i].startsWith(QString("ABCDE").mid(i, 1) + " Run Job ERROR 53 "))
            << entries[i].toStdString();
    EXPECT_TRUE(entries[2].contains("program not found: " + recorder.programFolder() + "/Missing"));
    EXPECT_EQ(entries[5], "Beta Run Job 5");
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(list->ListJobs()[i].sLastError.isEmpty()) << i;
        EXPECT_EQ(list->ListJobs()[i].lJobActive, 0);
    }
    EXPECT_TRUE(list->ListJobs()[2].sLastError.contains("not found"));
    EXPECT_TRUE(list->ListJobs()[0].sLastError.contains("plain program name"));
    // Still due: tried again at every pass, logged again after an hour.
    clock += 59 * kMinute;
    list->ExecuteJobs(5);
    EXPECT_EQ(logEntries().size(), 6);
    clock += kMinute;
    list->ExecuteJobs(5);
    EXPECT_EQ(logEntries().size(), 6 + 5);
    // The program appears: started at the next pass.
    recorder.addProgram("Missing");
    list->ExecuteJobs(5);
    ASSERT_TRUE(recorder.waitForStarts(2));
    EXPECT_EQ(logEntries().last(), "C Run Job 5");
    EXPECT_TRUE(list->ListJobs()[2].sLastError.isEmpty());
}

// A job whose last run has not ended when it is due again is not started a
// second time: the log says it still runs, and it waits for its next
// interval. Once that run has ended, the job is started again.
TEST_F(TaskheraldsTest, AJobStillRunningIsNotStartedAgain)
{
    writeJobFile("[JobName]\nSlow=1\n[JobExeName]\nSlow=Slow.exe\n[JobIntervall]\nSlow=1\n");
    auto list = makeList();
    clock += 2 * kMinute;
    list->ExecuteJobs(3);
    ASSERT_TRUE(recorder.waitForStarts(1));
    const qint64 first = list->ListJobs()[0].lRunPid;
    ASSERT_GT(first, 0);
    clock += 2 * kMinute;
    QElapsedTimer took;
    took.start();
    list->ExecuteJobs(3);
    EXPECT_LT(took.elapsed(), 2000); // the pass never waits for the job
    EXPECT_EQ(logEntries(), (QStringList{"Slow Run Job 3", "Slow Run Job still running"}));
    EXPECT_EQ(list->ListJobs()[0].lRunPid, first);
    EXPECT_EQ(list->ListJobs()[0].lNextRun, clock + kMinute);

    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0); // the run ends
    ASSERT_TRUE(test::waitUntil(
        [&] {
            clock += 2 * kMinute;
            list->ExecuteJobs(3);
            return logEntries().count("Slow Run Job 3") == 2;
        },
        10000));
    ASSERT_TRUE(recorder.waitForStarts(2));
    EXPECT_NE(list->ListJobs()[0].lRunPid, first);
    ::kill(pid_t(list->ListJobs()[0].lRunPid), SIGKILL);
}

// The exit run does not join a run that has not ended either: that job is
// logged as the pass logs it, and the jobs after it are started.
TEST_F(TaskheraldsTest, TheExitRunDoesNotStartAJobStillRunning)
{
    writeJobFile("[JobName]\nSlow=1\nAlpha=2\n[JobExeName]\nSlow=Slow.exe\nAlpha=Alpha.exe\n"
                 "[JobIntervall]\nSlow=1\nAlpha=100\n");
    auto list = makeList();
    clock += 2 * kMinute;
    list->ExecuteJobs(3); // Slow only: Alpha is not due yet
    ASSERT_TRUE(recorder.waitForStarts(1));
    const qint64 first = list->ListJobs()[0].lRunPid;
    ASSERT_GT(first, 0);

    QSignalSpy done(list.get(), &Taskheralds::exitRunFinished);
    list->ExecuteJobsByExit(3);
    ASSERT_TRUE(done.wait(5000));
    ASSERT_TRUE(recorder.waitForStarts(2));
    const qint64 last = list->ListJobs()[0].lRunPid;
    ::kill(pid_t(first), SIGKILL);
    if (last != first)
        ::kill(pid_t(last), SIGKILL);
    EXPECT_EQ(last, first);
    EXPECT_EQ(recorder.starts(), (QStringList{"Slow 3", "Alpha 3"}));
    EXPECT_EQ(logEntries(), (QStringList{"Slow Run Job 3", "Slow Run Job still running"}));
}

TEST(TaskheraldsSort, BubbleSortEdges)
{
    using Rows = QList<std::pair<QString, QString>>;
    const Rows rows{{"2", "b"}, {"10", "c"}, {"1", "a"}, {"2", "d"}};
    EXPECT_EQ(Taskheralds::BubbleSort(rows, -1, 1), rows);
    EXPECT_EQ(Taskheralds::BubbleSort(rows, 0, 1), rows);
    EXPECT_EQ(Taskheralds::BubbleSort(rows, 3, 1), (Rows{{"1", "a"}, {"10", "c"}, {"2", "b"}, {"2", "d"}}));
    EXPECT_EQ(Taskheralds::BubbleSort(rows, 3, 0), (Rows{{"2", "b"}, {"2", "d"}, {"10", "c"}, {"1", "a"}}));
}

TEST(TaskheraldsClock, StartTimesDoNotWrapAfterWeeks)
{
    const QString dataPath = test::freshDir("data");
    QFile file(dataPath + "/Taskherald.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[JobName]\nAlpha=1\n[JobIntervall]\nAlpha=0\n");
    file.close();
    qint64 clock = qint64(60) * 24 * 3600 * 1000; // 60 days of running
    Taskheralds list(dataPath, test::freshDir("none"), [&] { return clock; });
    list.LoadJobs();
    EXPECT_EQ(list.ListJobs()[0].lNextRun, clock + 14400 * kMinute);
}

} // namespace
