// The job's form on a fixture database with the station double as the
// scheduler: registration, the run's one pass and the messages around it; and
// the Labelsmith program itself, run and started a second time.
#include "foundation/SingleInstance.h"
#include "jobcommon/JobFile.h"
#include "platform/ini/Ini.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/SafeFile.h"
#include "tagwriter/frmLabelsmith.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/tagwriter/TagWriterFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tvl::test {
namespace {

QVariantMap row(const char *title)
{
    return {{"Titel", QString::fromUtf8(title)},
            {"Interpret", "Band"},
            {"FrameStart", 0},
            {"FrameStop", 0},
            {"Note", "3"}};
}

} // namespace

TEST_F(TagWriterTest, StartedWithoutAHandleItWritesTheQueueRegistersAndEnds)
{
    for (const char *arg : {"", "0", "abc"}) {
        QFile::remove(data + QStringLiteral("/Taskherald.ini"));
        const QString path = musicFile(QStringLiteral("mono22.mp3"), QStringLiteral("reg%1.mp3").arg(arg));
        const QString fid = queueTrack(path, row("Registriert"));

        ProgramContext context;
        frmLabelsmith form(context);
        QSignalSpy finished(&form, &frmLabelsmith::finished);
        form.Form_Load(*arg ? QStringList{QString::fromUtf8(arg)} : QStringList{});
        ASSERT_EQ(finished.count(), 1) << arg;
        EXPECT_EQ(finished[0][0].toInt(), 0);
        EXPECT_EQ(form.messageTarget(), 0);
        EXPECT_EQ(queued(fid), 0) << "the registration run writes the queue too";
        EXPECT_EQ(tagOf(path).Title(), QStringLiteral("Registriert"));

        // The five entries, in this order, and no others.
        const QString file = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.ini")));
        static const QRegularExpression section(QStringLiteral("^\\[(.*)\\]$"),
                                                QRegularExpression::MultilineOption);
        QStringList sections;
        for (const auto &m : section.globalMatch(file))
            sections << m.captured(1);
        EXPECT_EQ(sections, (QStringList{jobfile::JobName, jobfile::JobExeName, jobfile::JobIntervall,
                                         jobfile::JobDesc, jobfile::JobActive}));
        JobFile jobs(data);
        const QString key = QStringLiteral("Labelsmith");
        EXPECT_EQ(jobs.text(jobfile::JobName, key), QStringLiteral("2"));
        EXPECT_EQ(jobs.text(jobfile::JobExeName, key), QStringLiteral("Labelsmith.exe"));
        EXPECT_EQ(jobs.text(jobfile::JobIntervall, key), QStringLiteral("5"));
        EXPECT_EQ(
            jobs.text(jobfile::JobDesc, key),
            QStringLiteral("Dieser Job speichert alle geänderten ID3v1-TAG und ID3v2 Informationen, in der "
                           "angegeben Zeit und beim beenden der Programme."));
        EXPECT_EQ(jobs.text(jobfile::JobActive, key), QStringLiteral("1"));
    }
}

TEST_F(TagWriterTest, TheSchedulerHearsTheStartThePassesCountAndTheEnd)
{
    test::StationDouble station(data, {test::StationRole::Library});
    const qint32 scheduler = station.messageHandle(test::StationRole::Library);
    const QString early = musicFile(QStringLiteral("mono22.mp3"), QStringLiteral("early.mp3"));
    const QString earlyFid = queueTrack(early, row("Früh"));
    // A track whose file is gone and one whose file is no audio: each
    // logged once per run and counted once, as both stay queued.
    const QString goneFid = queueTrack(music + QStringLiteral("/gone.mp3"), row("Fort"));
    const QString badFid =
        queueTrack(musicFile(QStringLiteral("notaudio.mp3"), QStringLiteral("bad.mp3")), row("Kaputt"));

    ProgramContext context;
    frmLabelsmith form(context);
    QSignalSpy finished(&form, &frmLabelsmith::finished);
    form.Form_Load({QString::number(scheduler)});
    EXPECT_EQ(form.schedulerHandle(), scheduler);
    EXPECT_EQ(queued(earlyFid), 1) << "the one pass of the run waits for the tick";
    // Queued before the tick: written by the run's one pass, which reports both.
    const QString late = musicFile(QStringLiteral("s48.mp3"), QStringLiteral("late.mp3"));
    const QString lateFid = queueTrack(late, row("Spät"));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished[0][0].toInt(), 0);
    EXPECT_EQ(queued(earlyFid), 0);
    EXPECT_EQ(queued(lateFid), 0);
    EXPECT_EQ(queued(goneFid), 1);
    EXPECT_EQ(queued(badFid), 1);
    const QString log = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")));
    EXPECT_EQ(log.count(QStringLiteral("(No.File)")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("(Write.ID3v2)")), 1) << log.toStdString();
    EXPECT_TRUE(form.done().what.contains(QStringLiteral(", 2 problems logged")))
        << form.done().what.toStdString();

    ASSERT_TRUE(station.waitForMessages(3));
    const QList<ReceivedMessage> got = station.received();
    ASSERT_EQ(got.size(), 3);
    const qint32 own = got[0].value2;
    EXPECT_GT(own, 0);
    EXPECT_EQ(got[0].message, frmLabelsmith::MsgJobStart);
    EXPECT_EQ(got[0].value1, 0);
    EXPECT_EQ(got[1].message, frmLabelsmith::MsgJobStart);
    EXPECT_EQ(got[1].value1, 100);
    EXPECT_EQ(got[1].value2, 2);
    EXPECT_EQ(got[2].message, frmLabelsmith::MsgJobEnd);
    EXPECT_EQ(got[2].value1, 0);
    EXPECT_EQ(got[2].value2, own);
}

TEST_F(TagWriterTest, AWindowThatIsNoMessageControlGetsNoStartButIsTargetedAtTheEnd)
{
    test::StationDouble station(data, {test::StationRole::Library});
    const qint32 window = station.windowHandle(test::StationRole::Library);
    ProgramContext context;
    frmLabelsmith form(context);
    QSignalSpy finished(&form, &frmLabelsmith::finished);
    form.Form_Load({QString::number(window)});
    EXPECT_EQ(form.messageTarget(), 0);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(form.messageTarget(), window);
    EXPECT_TRUE(station.received().isEmpty());

    // A handle of nothing at all: no target ever, the job still ends.
    frmLabelsmith lonely(context);
    QSignalSpy done(&lonely, &frmLabelsmith::finished);
    lonely.Form_Load({QStringLiteral("123456789")});
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(lonely.messageTarget(), 0);
}

// The program set to run on a data folder of its own (a user's, below a
// fresh root), which holds the settings and the station database; the folder.
QString TagWriterTest::ownDataFolder(QProcess &process)
{
    const QString root = freshDir(QStringLiteral("labelsmith"));
    QDir().mkpath(root + QStringLiteral("/etc"));
    ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                   QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"),
                                   root + QStringLiteral("/etc/registry.ini"));
    const QString own = root + QStringLiteral("/data/Tavolier");
    QDir().mkpath(own);
    QFile::copy(binDir() + QStringLiteral("/tavolier.ini"), own + QStringLiteral("/tavolier4.ini"));
    db = std::make_unique<FixtureDb>(own + QStringLiteral("/tavolier.mdb"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVOLIER_SYSCONFDIR"), root + QStringLiteral("/etc"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    process.setProcessEnvironment(env);
    process.setProgram(binDir() + QStringLiteral("/Labelsmith"));
    return own;
}

// The program on a data folder of its own: a scheduler run, and a second
// start while an instance runs.
TEST_F(TagWriterTest, TheProgramWritesTheQueueAndASecondStartEndsAtOnce)
{
    QProcess process;
    const QString own = ownDataFolder(process);
    const QString path = musicFile(QStringLiteral("vbr44.mp3"), QStringLiteral("program.mp3"));
    const QString fid = queueTrack(path, row("Programm"));

    {
        SingleInstance first(own, QStringLiteral("Labelsmith"));
        ASSERT_TRUE(first.acquire());
        process.setArguments({QStringLiteral("0")});
        process.start();
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(queued(fid), 1);
        EXPECT_FALSE(QFile::exists(own + QStringLiteral("/Taskherald.log")));
        EXPECT_FALSE(QFile::exists(own + QStringLiteral("/Taskherald.ini")));
    }

    test::StationDouble station(own, {test::StationRole::Library});
    const qint32 scheduler = station.messageHandle(test::StationRole::Library);
    process.setArguments({QString::number(scheduler)});
    process.start();
    ASSERT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // The start, the run's one pass's count, the end.
    ASSERT_TRUE(station.waitForMessages(3));
    ASSERT_EQ(station.received().size(), 3);
    EXPECT_EQ(station.received()[0].message, frmLabelsmith::MsgJobStart);
    EXPECT_EQ(station.received()[1].message, frmLabelsmith::MsgJobStart);
    EXPECT_EQ(station.received()[1].value1, frmLabelsmith::ReportTracksWritten);
    EXPECT_EQ(station.received()[1].value2, 1);
    EXPECT_EQ(station.received()[2].message, frmLabelsmith::MsgJobEnd);
    EXPECT_EQ(station.received()[0].value2, station.received()[2].value2);
    EXPECT_EQ(queued(fid), 0);
    EXPECT_EQ(tagOf(path).Title(), QStringLiteral("Programm"));
    EXPECT_TRUE(readFile(own + QStringLiteral("/Taskherald.log")).contains("Labelsmith    Update ID3 Tags"));
}

// A run that logged a problem says so in its exit status, for the person or
// script that started it; the good track is written all the same, and the
// problem is one line with its real cause.
TEST_F(TagWriterTest, ARunThatLoggedAProblemEndsWithANonZeroStatus)
{
    QProcess process;
    const QString own = ownDataFolder(process);
    const QString good = musicFile(QStringLiteral("vbr44.mp3"), QStringLiteral("good.mp3"));
    const QString goodFid = queueTrack(good, row("Gut"));
    const QString pipe = music + QStringLiteral("/pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString pipeFid = queueTrack(pipe, row("Pipe"));

    process.setArguments({QStringLiteral("0")});
    process.start();
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(queued(goodFid), 0);
    EXPECT_EQ(queued(pipeFid), 1);
    const QString log = QString::fromUtf8(readFile(own + QStringLiteral("/Taskherald.log")));
    EXPECT_EQ(log.count(QStringLiteral("(No.File)")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Keine Datei, sondern eine Pipe"))) << log.toStdString();
}

// A record a killed writer left, for a file another program changed since,
// is set aside by the next start of the job, and the job log says so, once.
TEST_F(TagWriterTest, WhatTheJobsStartSetsAsideIsInTheJobLogOnce)
{
    QProcess process;
    const QString own = ownDataFolder(process);

    // A writer of the job's data folder killed once its new bytes were in;
    // then another program edited the same bytes.
    safewrite::setJournalFolder(own + QStringLiteral("/Journal"));
    const QString song = freshDir(QStringLiteral("songs")) + QStringLiteral("/song.mp3");
    {
        QFile file(song);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8000, 'a'));
    }
    safewrite::setWriteSeam([](safewrite::WriteStep step, const QString &) {
        return step == safewrite::Written ? safewrite::SeamAction::Kill : safewrite::SeamAction::Go;
    });
    {
        safewrite::SafeFile file;
        ASSERT_TRUE(file.open(song));
        ASSERT_TRUE(file.copy(0, 4000) && file.write(QByteArray(4000, 'b')));
        EXPECT_FALSE(file.commit());
    }
    safewrite::setWriteSeam(nullptr);
    {
        QFile file(song);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(5000);
        file.write("another program's edit");
    }

    process.setArguments({QStringLiteral("0")});
    for (int start = 0; start < 2; ++start) {
        process.start();
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitCode(), 0);
    }
    const QList<QByteArray> lines = readFile(own + QStringLiteral("/Taskherald.log")).split('\n');
    QList<QByteArray> notices;
    for (const QByteArray &line : lines)
        if (line.contains("Journal"))
            notices << line;
    ASSERT_EQ(notices.size(), 1) << readFile(own + QStringLiteral("/Taskherald.log")).constData();
    EXPECT_TRUE(notices[0].contains("Labelsmith")) << notices[0].constData();
    EXPECT_TRUE(notices[0].contains("song.mp3 was not put back")) << notices[0].constData();
    EXPECT_TRUE(readFile(song).contains("another program's edit"));
}

} // namespace tvl::test
