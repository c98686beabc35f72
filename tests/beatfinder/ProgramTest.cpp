// The Pulsemeter program itself, offscreen on a temporary data folder of its
// own, with the station double in this process: automatic runs on generated
// audio of known tempo, a file without audio, and the station watch.
#include "platform/gxmessage/Endpoint.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "tests/beatfinder/BeatFinderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::test {
namespace {

// Counts the times another process opens a file: how often a program
// looks at a station endpoint, whose lock file the liveness test opens.
class LooksAt {
public:
    explicit LooksAt(const QByteArray &path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, path.constData(), IN_OPEN), 0) << path.constData();
    }
    ~LooksAt() { ::close(m_fd); }
    int count()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            for (char *p = buffer; p < buffer + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                m_count += (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN) != 0;
        return m_count;
    }

private:
    int m_fd;
    int m_count = 0;
};

// One data folder with a station database and settings, and the program run on it.
class ProgramRun {
public:
    ProgramRun() : m_root(freshDir("pulsemeter"))
    {
        QDir().mkpath(m_root + "/etc");
        ini::WritePrivateProfileString("Software\\gorvex\\Tavolier4", "AppPathConfig", QString("user.normal"),
                                       m_root + "/etc/registry.ini");
        m_data = m_root + "/data/Tavolier";
        QDir().mkpath(m_data);
        QFile::copy(binDir() + "/tavolier.ini", m_data + "/tavolier4.ini");
        db = std::make_unique<FixtureDb>(m_data + "/tavolier.mdb");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TAVOLIER_SYSCONFDIR", m_root + "/etc");
        env.insert("XDG_DATA_HOME", m_root + "/data");
        env.insert("XDG_CONFIG_HOME", m_root + "/config");
        process.setProcessEnvironment(env);
        process.setProgram(binDir() + "/Pulsemeter");
    }
    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString addTrack(const QString &path, const QVariantMap &more = {})
    {
        QVariantMap values{{"Path", QFileInfo(path).absolutePath() + "/"},
                           {"DName", QFileInfo(path).fileName()}};
        values.insert(more);
        return db->addTrack("Interpret", "Titel", values);
    }
    void setting(const QString &section, const QString &key, const QString &value)
    {
        ini::WritePrivateProfileString(section, key, value, m_data + "/tavolier4.ini");
    }
    QString setting(const QString &section, const QString &key) const
    {
        return ini::GetPrivateProfileString(section, key, "<missing>", m_data + "/tavolier4.ini");
    }
    void startStation() { station = std::make_unique<StationDouble>(m_data); }
    void start(const QString &commandLine)
    {
        process.setArguments(commandLine.split(' '));
        process.start();
        process.waitForStarted();
    }
    // The exit code, or -1 when the program did not end in time.
    int waitForEnd(int timeoutMs)
    {
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    QString storedBpm(const QString &fid) const
    {
        jet::Database conn = db->open();
        jet::Recordset rs = conn.OpenRecordset("select BPM from db_all where fid = ?", {fid});
        return rs.Fields(0).IsNull() ? QString() : rs.Fields(0).AsText();
    }
    QString dataFolder() const { return m_data; }
    QString userRegistry() const { return m_root + "/config/gorvex/Tavolier4/registry.ini"; }

    std::unique_ptr<FixtureDb> db;
    std::unique_ptr<StationDouble> station;
    QProcess process;

private:
    QString m_root, m_data;
};

TEST(PulsemeterProgram, AutomaticRunSavesAnnouncesAndEnds)
{
    // The fixture holds 15 s of clicks at 100 BPM, then 15 s at 140 BPM.
    struct Case {
        const char *seekFrom, *range;
        int tempo;
    };
    for (const Case c : {Case{"Dateianfang", "80 - 150 BPM", 100}, Case{"Dateimitte", "80 - 150 BPM", 140},
                         Case{"Dateianfang", "120 - 230 BPM", 200}}) {
        SCOPED_TRACE(std::string(c.seekFrom) + " " + c.range);
        ProgramRun run;
        const QString fid = run.addTrack(fixtureFile("tempo100-140.mp3"), {{"BPM", "60"}});
        run.setting("Pulsemeter", "BPMSeekFrom", c.seekFrom);
        run.setting("Pulsemeter", "BPMRange", c.range);
        run.startStation();
        run.start("fid=" + fid + " cmd=auto plid=9");
        ASSERT_EQ(run.waitForEnd(30000), 0) << run.process.readAllStandardError().toStdString();
        EXPECT_EQ(run.storedBpm(fid), QString::number(c.tempo));
        expectAnnouncements(*run.station, c.tempo, 9, fid);
        EXPECT_EQ(run.setting("Pulsemeter", "BPMSeekMax"), "50 %");
    }
}

// The library program waits for an answer, so it hears tempo 0; the run
// said why it found none and ends as one that failed.
TEST(PulsemeterProgram, FileWithoutAudioAnswersZeroAndEndsAsAFailure)
{
    ProgramRun run;
    const QString fid = run.addTrack(fixtureFile("notaudio.mp3"), {{"BPM", "123"}});
    run.startStation();
    run.start("fid=" + fid + " cmd=auto");
    ASSERT_EQ(run.waitForEnd(30000), 1);
    EXPECT_TRUE(run.process.readAllStandardError().contains("Keine Audiodaten"));
    EXPECT_EQ(run.storedBpm(fid), "123");
    expectAnnouncements(*run.station, 0, 0, fid);
}

// The skin every window falls back on, when it cannot be read, ends the
// run with its reason and the exit code 1: a pipe there, and a link there
// that goes round in a loop, alike (the loop is no missing skin).
TEST(PulsemeterProgram, ASkinThatCannotBeReadEndsTheRunWhateverItIs)
{
    const struct {
        const char *label;
        std::function<bool(const QString &)> make;
    } shapes[] = {
        {"a pipe", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"a link in a loop", [](const QString &p) { return QFile::link(p, p); }},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.label);
        ProgramRun run;
        const QString fid = run.addTrack(fixtureFile("tempo100-140.mp3"), {{"BPM", "60"}});
        // A data folder provided before (its skins are not copied again),
        // whose default skin is that.
        const QString skin = run.dataFolder() + "/Skin/tavolier.skn";
        QDir().mkpath(run.dataFolder() + "/Skin");
        ASSERT_TRUE(shape.make(skin));
        QDir().mkpath(QFileInfo(run.userRegistry()).absolutePath());
        ASSERT_TRUE(ini::WritePrivateProfileString("Software\\gorvex\\Tavolier4\\Pulsemeter", "SkinVersion",
                                                   QString("sz:4.2"), run.userRegistry()));
        run.startStation();
        run.start("fid=" + fid + " cmd=auto");
        EXPECT_EQ(run.waitForEnd(30000), 1);
        const QString said = QString::fromUtf8(run.process.readAllStandardError());
        EXPECT_TRUE(said.contains(skin)) << said.toStdString();
        EXPECT_EQ(run.storedBpm(fid), "60"); // nothing analysed, nothing stored
    }
}

TEST(PulsemeterProgram, StationWatchEndsTheProgram)
{
    ProgramRun run;
    const QString fid = run.addTrack(fixtureFile("tempo100-140.mp3"));

    // No station at all: the first tick ends the program. The deadlines are
    // generous for slow machines and instrumented builds; the end comes about
    // a second after the start.
    run.start("fid=" + fid);
    ASSERT_EQ(run.waitForEnd(30000), 0);

    // The station goes away while the window waits. Each tick of the watch
    // looks at the library program's window; a second look proves the first
    // tick, with the station alive, left the program running.
    run.startStation();
    LooksAt looks(gxmessage::detail::lockPath(run.station->windowHandle(StationRole::Library)));
    run.start("fid=" + fid);
    ASSERT_TRUE(waitUntil([&] { return looks.count() >= 2; }, 30000));
    ASSERT_EQ(run.process.state(), QProcess::Running);
    run.station.reset();
    EXPECT_EQ(run.waitForEnd(30000), 0);
    EXPECT_EQ(run.setting("Pulsemeter", "BPMRange"), "<missing>"); // no orderly end: nothing written
}

} // namespace
} // namespace tvl::test
