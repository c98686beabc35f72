/*
 * Drives the job scheduler end to end against a station double, a recorder of program starts and a
 * job file written in each set-up, checking what it logs, which jobs it starts and when it
 * finishes. Each test builds the scheduler through makeScheduler, whose clock reads the fixture's
 * clock field, so advancing that field makes jobs due at the next tick. Only with a published
 * station does start return Running and publish the message handle in the settings, and the
 * station's messages are sent to that handle. The last tests drive the job window's table and
 * menu, and the built program as a separate process.
 */
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobs/taskherald/Form1.h"
#include "jobs/taskherald/JobScheduler.h"
#include "tests/jobs/JobRecorder.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace tvl;
using tvl::test::StationRole;

namespace {

constexpr qint64 kMinute = 60000;
constexpr int kTickMs = 20; // the scheduler's tick in these tests

class SchedulerTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        context = std::make_unique<ProgramContext>();
        for (const char *name : {"Alpha", "Beta"})
            recorder.addProgram(name);
        // Four jobs in sort order Alpha, Beta, Broken, Off: Broken's program name leaves the
        // program folder, so it is refused; Beta's interval 0 reads as ten days; Off keeps the
        // default interval but is switched off; only Alpha has a description.
        writeFile(dataDir + "/Taskherald.ini",
                  "[JobName]\nAlpha=1\nBeta=2\nBroken=3\nOff=4\n"
                  "[JobExeName]\nAlpha=Alpha.exe\nBeta=Beta.exe\nBroken=../Beta.exe\nOff=Alpha.exe\n"
                  "[JobIntervall]\nAlpha=1\nBeta=0\nBroken=1\n[JobActive]\nOff=0\n"
                  "[JobDesc]\nAlpha=Sichert Playlisten\n");
    }
    void TearDown() override
    {
        // Reverse order of creation: the scheduler, built over *context, is destroyed before the
        // station and the context it was given.
        scheduler.reset();
        station.reset();
        context.reset();
        DataFolderTest::TearDown();
    }

    void startStation(QList<StationRole> roles = {StationRole::Library})
    {
        station = std::make_unique<test::StationDouble>(dataDir, roles);
        ASSERT_TRUE(station->isPublished());
    }

    JobScheduler &makeScheduler()
    {
        JobScheduler::Options options;
        options.tickMs = kTickMs;
        options.frameMs = 5;
        options.exitSpacingMs = 10;
        options.programFolder = recorder.programFolder();
        // Captures this rather than the value, so each later change to clock is seen at the
        // scheduler's next tick.
        options.clock = [this] { return clock; };
        scheduler = std::make_unique<JobScheduler>(*context, options);
        return *scheduler;
    }

    // Splits the job log on CRLF and cuts the first 28 characters, the date and time, leaving the
    // job and action fields with runs of spaces folded into one.
    QStringList logEntries()
    {
        QStringList entries;
        for (const QString &line :
             QString::fromUtf8(readFile(jobLogPath(dataDir))).split("\r\n", Qt::SkipEmptyParts))
            entries << line.mid(28).simplified();
        return entries;
    }

    // Empty while no scheduler has published its handle in the Global section.
    QString publishedHandle() { return context->settings().GetKeyValue("Global", "MessageHandleJobs"); }

    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<test::StationDouble> station;
    std::unique_ptr<JobScheduler> scheduler;
    test::JobRecorder recorder;
    qint64 clock = 1000;
};

TEST_F(SchedulerTest, EndsAtOnceWithoutStationOrWhenAlreadyRunning)
{
    // No station is published here, so the first start ends at once; passing true ends with
    // PrevInstance, and neither run publishes a handle.
    EXPECT_EQ(makeScheduler().start(false), JobScheduler::StartResult::NoStation);
    EXPECT_EQ(makeScheduler().start(true), JobScheduler::StartResult::PrevInstance);
    EXPECT_EQ(logEntries(), (QStringList{"Start-Jobs NO-Handle 0 1 0", "Start-Jobs PrevInstance"}));
    EXPECT_TRUE(publishedHandle().isEmpty());
}

TEST_F(SchedulerTest, StartsDueJobsWhileOnlyThePlayerRuns)
{
    startStation({StationRole::Player});
    JobScheduler &jobs = makeScheduler();
    ASSERT_EQ(jobs.start(false), JobScheduler::StartResult::Running);
    EXPECT_EQ(publishedHandle(), QString::number(jobs.messageHandle()));
    // A job's first start is its interval plus its zero-based list position in minutes: Alpha 1 +
    // 0, Broken 1 + 2, so 3 minutes and 1 ms passes both, while Beta's 0 means ten days and Off is
    // inactive.
    clock += 3 * kMinute + 1; // Alpha (1 min, first) and Broken (1 min, third) are due, Beta not
    ASSERT_TRUE(recorder.waitForStarts(1));
    EXPECT_EQ(recorder.starts(), QStringList{QString("Alpha %1").arg(jobs.messageHandle())});
    // Broken is refused rather than started, so the recorder sees only Alpha; the error text at
    // list position 2 shows that the pass reached Broken.
    ASSERT_TRUE(test::waitUntil([&] { return !jobs.jobs().ListJobs()[2].sLastError.isEmpty(); }, 5000));
    EXPECT_EQ(logEntries().first(), "Start-Jobs");
    EXPECT_TRUE(logEntries().contains(QString("Alpha Run Job %1").arg(jobs.messageHandle())));
}

TEST_F(SchedulerTest, JobMessagesAnimateTheIconUntilItRests)
{
    startStation();
    JobScheduler &jobs = makeScheduler();
    ASSERT_EQ(jobs.start(false), JobScheduler::StartResult::Running);
    QList<int> frames;
    QObject::connect(&jobs, &JobScheduler::frameChanged, [&](int frame) { frames << frame; });
    // A start message from the library role makes the icon run one cycle through frames 0 to 7 and
    // then rest at 0 again.
    station->send(StationRole::Library, jobs.messageHandle(), MsgJobStart, 0, 12345);
    ASSERT_TRUE(test::waitUntil([&] { return jobs.animating(); }, 5000));
    ASSERT_TRUE(test::waitUntil([&] { return !jobs.animating(); }, 5000));
    EXPECT_EQ(frames, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
    frames.clear();
    // This cycle begins at frame 1 because the icon already rests at 0.
    station->send(StationRole::Library, jobs.messageHandle(), MsgJobEnd, 7, 8);
    ASSERT_TRUE(test::waitUntil([&] { return !frames.isEmpty() && !jobs.animating(); }, 5000));
    EXPECT_EQ(frames, (QList<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(jobs.frame(), 0);
}

TEST_F(SchedulerTest, QuitMessageEndsWithoutExitRun)
{
    startStation();
    JobScheduler &jobs = makeScheduler();
    ASSERT_EQ(jobs.start(false), JobScheduler::StartResult::Running);
    QSignalSpy finished(&jobs, &JobScheduler::finished);
    station->send(StationRole::Library, jobs.messageHandle(), MsgJobsQuit, 0, 0);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(logEntries().contains("Exit Jobsteuereung Kill extern"));
    // Jobs due now and the station gone: a tick would try to start them (a
    // pass, or the exit run).
    QSignalSpy passes(&jobs.jobs(), &Taskheralds::jobsChanged);
    clock += 3 * kMinute + 1;
    station.reset();
    // Two ticks pass after finished; any pass would emit jobsChanged, set a pid or an error, or
    // reach the recorder.
    test::waitPastTimersOf(2 * kTickMs);
    EXPECT_EQ(passes.count(), 0);
    for (const Taskherald &job : jobs.jobs().ListJobs())
        EXPECT_TRUE(job.lRunPid == 0 && job.sLastError.isEmpty()) << job.sJobName.toStdString();
    EXPECT_TRUE(recorder.starts().isEmpty());
}

TEST_F(SchedulerTest, ExitRunWhenTheStationHasGone)
{
    startStation({StationRole::Library, StationRole::Player});
    JobScheduler &jobs = makeScheduler();
    ASSERT_EQ(jobs.start(false), JobScheduler::StartResult::Running);
    QSignalSpy finished(&jobs, &JobScheduler::finished);
    // Dropping the station makes the scheduler finish through its exit run: Alpha and Beta are
    // started with the handle, Broken stays refused and Off inactive, and the exit run adds no log
    // line.
    station.reset();
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_TRUE(recorder.waitForStarts(2));
    const QString handle = QString::number(jobs.messageHandle());
    EXPECT_EQ(recorder.starts(), (QStringList{"Alpha " + handle, "Beta " + handle}));
    EXPECT_EQ(logEntries(), QStringList{"Start-Jobs"});
}

TEST_F(SchedulerTest, OffscreenWindowShowsTheJobListWithoutTray)
{
    startStation();
    JobScheduler &jobs = makeScheduler();
    ASSERT_EQ(jobs.start(false), JobScheduler::StartResult::Running);
    clock += 3 * kMinute + 1;
    ASSERT_TRUE(test::waitUntil([&] { return !jobs.jobs().ListJobs()[2].sLastError.isEmpty(); }, 5000));
    Form1 form(jobs, true);
    EXPECT_FALSE(form.hasTray()); // offscreen: no tray to hide in
    form.show();
    form.refreshJobs();
    auto *list = form.findChild<QTableWidget *>();
    ASSERT_NE(list, nullptr);
    // Rows follow list order, so row 2 is Broken with its refusal and row 3 is Off; column 5 holds
    // the status text.
    ASSERT_EQ(list->rowCount(), 4);
    EXPECT_TRUE(list->item(2, 5)->text().startsWith("nicht gestartet: "));
    EXPECT_EQ(list->item(3, 5)->text(), "inaktiv");
    EXPECT_EQ(list->horizontalHeaderItem(3)->text(), QString::fromUtf8("Nächster Start"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The screenshot goes next to the binaries; mkpath is needed because saving the grabbed image
    // does not create the folder.
    const QString folder = test::binDir() + "/../screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(form.grab().save(folder + "/Taskherald.png"));
    // Without a tray, closing the window ends the scheduler.
    QSignalSpy finished(&jobs, &JobScheduler::finished);
    form.close();
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(SchedulerTest, MenuOpensAndDeletesTheLog)
{
    startStation();
    JobScheduler &jobs = makeScheduler();
    Form1 form(jobs, false);
    QSignalSpy opened(&form, &Form1::openLogRequested);
    // Triggers the first action whose text matches and yields true through the comma expression;
    // false means the menu has no such entry.
    auto trigger = [&](const QString &text) {
        for (QAction *action : form.findChildren<QAction *>())
            if (action->text() == text)
                return action->trigger(), true;
        return false;
    };
    ASSERT_TRUE(trigger("Protokoll"));
    ASSERT_TRUE(trigger("Protokolldatei löschen")); // no log yet: nothing happens
    EXPECT_EQ(opened.count(), 0);
    ASSERT_EQ(jobs.start(false), JobScheduler::StartResult::Running); // writes the first line
    ASSERT_TRUE(trigger("Protokoll"));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.first().first().toString(), jobLogPath(dataDir));
    ASSERT_TRUE(trigger("Protokolldatei löschen"));
    EXPECT_FALSE(QFile::exists(jobLogPath(dataDir)));
    QSignalSpy finished(&jobs, &JobScheduler::finished);
    ASSERT_TRUE(trigger("Ende"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(logEntries().isEmpty()); // "Ende" writes no line
}

TEST_F(SchedulerTest, ProgramRunsUntilToldToQuit)
{
    // Runs the built program as its own process on the same data folder; with no station it must
    // end by itself, logging NO-Handle.
    const QString program = test::binDir() + "/Taskherald";
    ASSERT_TRUE(QFile::exists(program));
    QProcess lonely;
    lonely.start(program, {});
    ASSERT_TRUE(lonely.waitForFinished(15000));
    EXPECT_TRUE(logEntries().last().startsWith("Start-Jobs NO-Handle"));

    startStation();
    QProcess process;
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());
    // The last entry shows that this instance got past the station check; the handle it published,
    // above 1, is where the quit message is sent.
    ASSERT_TRUE(test::waitUntil([&] { return logEntries().last() == "Start-Jobs"; }, 15000));
    const qint32 handle = publishedHandle().toInt();
    ASSERT_GT(handle, 1);
    QProcess second;
    // A second instance finds the first one running and ends with PrevInstance, while the first
    // keeps running until the quit message.
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(logEntries().last(), "Start-Jobs PrevInstance");
    station->send(StationRole::Library, handle, MsgJobsQuit, 0, 0);
    EXPECT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(logEntries().last(), "Exit Jobsteuereung Kill extern");
}

} // namespace
