#include "jobs/diskwaker/Diskwaker.h"
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/shell/Drives.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/ReceivedUpToNow.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// Readable failures: texts print as texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace tvl;

namespace {

class DiskwakerTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        context = std::make_unique<ProgramContext>();
        music = test::freshDir("music");
    }
    void TearDown() override
    {
        context.reset();
        DataFolderTest::TearDown();
    }

    void setFolderList(const QString &list) { JobFile(dataDir).write("JobOption", "Diskwaker", list); }

    // One run as the scheduler starts it; false when it ended at start.
    bool run(qint32 handle = 4711)
    {
        Diskwaker job(*context, Diskwaker::Options{1, [this] { return now; }, {}, {}, {}});
        QSignalSpy finished(&job, &Diskwaker::finished);
        if (!job.start({QString::number(handle)}))
            return false;
        EXPECT_TRUE(finished.wait(5000));
        return true;
    }

    QStringList markers() const
    {
        QStringList names = QDir(dataDir + "/spindown").entryList(QDir::Files);
        names.sort();
        return names;
    }

    QStringList logEntries()
    {
        QStringList entries;
        for (const QString &line :
             QString::fromUtf8(readFile(jobLogPath(dataDir))).split("\r\n", Qt::SkipEmptyParts))
            entries << line.mid(28).simplified();
        return entries;
    }

    std::unique_ptr<ProgramContext> context;
    QString music;
    QDateTime now = QDateTime::currentDateTime();
};

TEST_F(DiskwakerTest, RegistersWithoutANumberAndKeepsTheFolderList)
{
    setFolderList("/srv/a, /srv/b");
    for (const QStringList &args : {QStringList{}, QStringList{"0"}, QStringList{"abc"}}) {
        JobFile(dataDir).write("JobActive", "Diskwaker", "0");
        Diskwaker job(*context, {});
        EXPECT_FALSE(job.start(args));
        JobFile file(dataDir);
        EXPECT_EQ(file.text("JobName", "Diskwaker"), "2");
        EXPECT_EQ(file.text("JobExeName", "Diskwaker"), "Diskwaker.exe");
        EXPECT_EQ(file.text("JobIntervall", "Diskwaker"), "5");
        EXPECT_TRUE(file.text("JobDesc", "Diskwaker").endsWith("( c:,d:\\mp3\\,\\\\netzwerk\\mp3 )"));
        EXPECT_EQ(file.text("JobActive", "Diskwaker"), "1");
        EXPECT_EQ(file.text("isJobOption", "Diskwaker"), "1");
        EXPECT_EQ(file.text("JobOption", "Diskwaker"), "/srv/a, /srv/b");
    }
    EXPECT_FALSE(QFileInfo::exists(jobLogPath(dataDir)));
}

TEST_F(DiskwakerTest, WithoutFolderListItOnlyLogs)
{
    test::StationDouble scheduler(dataDir, {test::StationRole::Library});
    EXPECT_FALSE(run(scheduler.messageHandle(test::StationRole::Library)));
    EXPECT_EQ(logEntries(), QStringList{"Diskwaker Start No Option Set"}); // no failure: nothing to do
    EXPECT_TRUE(QFileInfo(dataDir + "/spindown").isDir());
    EXPECT_TRUE(test::receivedUpToNow(scheduler, test::StationRole::Library).isEmpty());
}

TEST_F(DiskwakerTest, ReadsOneUnmarkedFilePerFolderAndRun)
{
    writeFile(music + "/a.mp3", QByteArray(100000, 'a'));
    writeFile(music + "/b.mp3", QByteArray(200, 'b'));
    setFolderList(music);
    ASSERT_TRUE(run());
    ASSERT_EQ(markers().size(), 1);
    const QString first = markers().first();
    EXPECT_EQ(QFileInfo(dataDir + "/spindown/" + first).size(), 0);
    ASSERT_TRUE(run());
    EXPECT_EQ(markers(), (QStringList{"a.mp3.tmp", "b.mp3.tmp"}));
    const QDateTime marked = QFileInfo(dataDir + "/spindown/" + first).lastModified();
    ASSERT_TRUE(run()); // every file has its marker: nothing is read
    EXPECT_EQ(QFileInfo(dataDir + "/spindown/" + first).lastModified(), marked);
    EXPECT_TRUE(logEntries().isEmpty());
}

// What this process has read and written through system calls so far.
struct ProcessIo {
    qint64 read = -1, written = -1;
};
ProcessIo processIo()
{
    ProcessIo io;
    QFile file("/proc/self/io");
    if (!file.open(QIODevice::ReadOnly))
        return io;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("rchar: "))
            io.read = line.mid(7).toLongLong();
        else if (line.startsWith("wchar: "))
            io.written = line.mid(7).toLongLong();
    }
    return io;
}

// The whole file is read to wake its disk, but no copy of it is written:
// one as large as a track would fill the disk of the data folder (and of
// the station database with it). The marker is left empty as ever.
TEST_F(DiskwakerTest, ReadsAWholeFileWithoutWritingACopyOfIt)
{
    constexpr qint64 kSize = qint64(64) << 20; // sparse: nothing on the disk
    {
        QFile file(music + "/large.mp3");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize));
    }
    setFolderList(music);
    const ProcessIo before = processIo();
    if (before.read < 0)
        GTEST_SKIP() << "no /proc/self/io to count the bytes";
    ASSERT_TRUE(run());
    const ProcessIo after = processIo();
    EXPECT_EQ(markers(), QStringList{"large.mp3.tmp"});
    EXPECT_EQ(QFileInfo(dataDir + "/spindown/large.mp3.tmp").size(), 0);
    EXPECT_GE(after.read - before.read, kSize);
    EXPECT_LT(after.written - before.written, qint64(1) << 20);
}

TEST_F(DiskwakerTest, MarkersExpireAfterTwelveHourBoundaries)
{
    writeFile(music + "/a.mp3", "a");
    setFolderList(music);
    const QDate day = QDate::currentDate();
    const QString marker = dataDir + "/spindown/a.mp3.tmp";
    struct Case {
        QTime now;
        bool kept;
    };
    for (const Case &c : {Case{QTime(22, 59), true}, Case{QTime(23, 0), false}}) {
        writeFile(marker, "");
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(day, QTime(10, 30)), QFileDevice::FileModificationTime));
        file.close();
        now = QDateTime(day, c.now);
        ASSERT_TRUE(run());
        // An expired marker is gone and the file is read again at once,
        // which makes a fresh marker.
        EXPECT_EQ(QFileInfo(marker).lastModified().date() == day &&
                      QFileInfo(marker).lastModified().time() == QTime(10, 30),
                  c.kept)
            << c.now.toString().toStdString();
        EXPECT_TRUE(QFileInfo::exists(marker));
    }
}

TEST_F(DiskwakerTest, FolderListItemsTrimmedMissingOnesLoggedSharedNamesMarkedOnce)
{
    const QString other = test::freshDir("more");
    writeFile(music + "/song.mp3", "1");
    writeFile(other + "/song.mp3", "2");
    setFolderList("  " + music + " ,," + other + "/missing, " + music + "/song.mp3");
    ASSERT_TRUE(run());
    EXPECT_EQ(markers(), QStringList{"song.mp3.tmp"});
    EXPECT_EQ(logEntries(), (QStringList{"Diskwaker ScanFolder 1 Folder Not Found",
                                         "Diskwaker ScanFolder " + other + "/missing 1 Folder Not Found",
                                         "Diskwaker ScanFolder " + music + "/song.mp3 1 Folder Not Found"}));
    setFolderList(other);
    writeFile(other + "/next.mp3", "3");
    ASSERT_TRUE(run()); // song.mp3 counts as read in both folders
    EXPECT_EQ(markers(), (QStringList{"next.mp3.tmp", "song.mp3.tmp"}));
}

TEST_F(DiskwakerTest, ReportsStartAndEndBeforeReading)
{
    test::StationDouble scheduler(dataDir, {test::StationRole::Library});
    writeFile(music + "/a.mp3", "a");
    setFolderList(music);
    bool endBeforeReading = false;
    // The drive type is asked for as the walk reaches the folder, before its
    // first file is read: both messages must have arrived by then.
    auto driveType = [&](const QString &) {
        endBeforeReading = scheduler.waitForMessages(2) && markers().isEmpty();
        return 2;
    };
    Diskwaker job(*context, Diskwaker::Options{1, {}, driveType, {}, {}});
    QSignalSpy finished(&job, &Diskwaker::finished);
    ASSERT_TRUE(job.start({QString::number(scheduler.messageHandle(test::StationRole::Library))}));
    EXPECT_TRUE(markers().isEmpty()); // MsgJobStart is sent by now
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(endBeforeReading);
    QStringList seen;
    for (const test::ReceivedMessage &m : scheduler.received())
        seen << QString("%1 %2 %3").arg(m.message).arg(m.value1).arg(m.value2);
    const QString own = QString::number(job.MessageHandle());
    EXPECT_EQ(seen, (QStringList{"1056 0 " + own, "1057 0 " + own}));
    EXPECT_EQ(markers(), QStringList{"a.mp3.tmp"});
}

// Pipes, sockets and devices in a listed folder are never opened: a pipe
// without writer would hold the job for good (and with it the instance
// lock, so every later run would end at once). The program runs as the
// scheduler starts it and must end.
TEST_F(DiskwakerTest, PipesSocketsAndDevicesAreNeverOpenedAndTheRunEnds)
{
    const QString special = test::freshDir("special");
    ASSERT_EQ(::mkfifo(QFile::encodeName(special + "/pipe.mp3").constData(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(special + "/socket.mp3");
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    // A device node (the null device) needs the right to make one, which a
    // test run as root has; without it only this case is left out.
    const QByteArray devicePath = QFile::encodeName(special + "/device.mp3");
    if (::mknod(devicePath.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        RecordProperty("device", "mknod not permitted: no device node in the folder");
    ASSERT_EQ(::mkfifo(QFile::encodeName(music + "/pipe.mp3").constData(), 0600), 0);
    writeFile(music + "/song.mp3", "1");
    setFolderList(special + "," + music);

    QProcess job;
    job.start(test::binDir() + "/Diskwaker", {"4711"});
    const bool ended = job.waitForFinished(20000);
    if (!ended) {
        job.kill();
        job.waitForFinished();
    }
    ::close(listener);
    EXPECT_TRUE(ended);
    EXPECT_EQ(markers(), QStringList{"song.mp3.tmp"}); // the one regular file, after the special ones
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(special + "/pipe.mp3").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The program's exit status tells a person or script whether the run logged
// a failure (the scheduler reads the run's end from its messages, not from
// this): 0 for a run that did all there was to do, nothing included; 1 for
// one that logged a folder missing or a file it could not read, which then
// gets no marker, so the next run tries it again. The unreadable file is
// read by a user without root's bypass of file modes.
TEST_F(DiskwakerTest, TheExitStatusSaysWhetherTheRunLoggedAFailure)
{
    writeFile(music + "/song.mp3", "1");
    const QString locked = test::freshDir("locked");
    writeFile(locked + "/secret.mp3", "2");
    ::chmod(QFile::encodeName(locked + "/secret.mp3").constData(), 0);
    const struct {
        const char *label;
        QString list;
        int status;
        QStringList markers;
    } cases[] = {
        {"all folders there", music, 0, {"song.mp3.tmp"}},
        {"nothing to keep awake", "", 0, {}},
        {"a folder missing", music + "," + music + "/gone", 1, {"song.mp3.tmp"}},
        {"a file it may not read", locked + "," + music, 1, {"song.mp3.tmp"}},
    };
    // The run's user owns the test's folders (data folder, registries,
    // music) while it runs.
    const bool root = ::geteuid() == 0;
    const auto handTo = [&](uid_t user) {
        const QString top = test::tempRoot();
        ::lchown(QFile::encodeName(top).constData(), user, user);
        QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ::lchown(QFile::encodeName(it.next()).constData(), user, user);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QDir(dataDir + "/spindown").removeRecursively();
        setFolderList(c.list);
        if (root)
            handTo(65534);
        QProcess job;
        if (root)
            job.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(126);
            });
        job.start(test::binDir() + "/Diskwaker", {"4711"});
        const bool ended = job.waitForFinished(20000);
        if (root)
            handTo(0);
        ASSERT_TRUE(ended);
        EXPECT_EQ(job.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(job.exitCode(), c.status) << job.readAllStandardError().toStdString();
        EXPECT_EQ(markers(), c.markers);
    }
}

// A file listed as a regular file may be something else by the time it is
// read: a pipe put in its place is never opened, so what a writer put into
// it stays there; the folder's turn is over all the same, and the file,
// not read, gets no marker.
TEST_F(DiskwakerTest, AFileSwappedForAPipeAfterTheListingIsNeverOpened)
{
    writeFile(music + "/song.mp3", "1");
    setFolderList(music);
    int pipe = -1;
    Diskwaker::Options options{1,
                               [this] { return now; },
                               {},
                               [&](const QString &path) {
                                   const QByteArray name = QFile::encodeName(path);
                                   if (::unlink(name.constData()) != 0 ||
                                       ::mkfifo(name.constData(), 0600) != 0)
                                       return;
                                   // Both ends open here: a reader would find the bytes at once.
                                   pipe = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                                   if (pipe >= 0 && ::write(pipe, "kept", 4) != 4)
                                       pipe = -1;
                               },
                               {}};
    Diskwaker job(*context, options);
    QSignalSpy finished(&job, &Diskwaker::finished);
    ASSERT_TRUE(job.start({"4711"}));
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_GE(pipe, 0);
    char bytes[8] = {};
    EXPECT_EQ(::read(pipe, bytes, sizeof bytes), 4); // still in the pipe
    EXPECT_EQ(QByteArray(bytes), "kept");
    ::close(pipe);
    // Nothing was read: no marker, and the log says why.
    EXPECT_EQ(markers(), QStringList());
    EXPECT_EQ(logEntries(), QStringList{"Diskwaker ReadFile " + music +
                                        "/song.mp3 1 Datei nicht lesbar: es ist eine Pipe, keine Datei"});
}

// Every failure line carries its reason (the number 1 and the error text):
// an empty folder list, a listed folder that is missing, and one that cannot
// be read (refused through the seam, as CI runs as root), which is logged
// with the system's reason while the next folder is read.
TEST_F(DiskwakerTest, FailureLinesCarryTheirReason)
{
    const QString refused = test::freshDir("refused");
    writeFile(refused + "/a.mp3", "a");
    writeFile(music + "/b.mp3", "b");
    const auto openFolder = [&](const QString &folder) {
        if (folder == refused) {
            errno = EACCES;
            return -1;
        }
        return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    const struct {
        QString list;
        QStringList lines, markers;
    } cases[] = {
        {"", {"Diskwaker Start No Option Set"}, {}}, // nothing to do: no failure
        {music + "/gone", {"Diskwaker ScanFolder " + music + "/gone 1 Folder Not Found"}, {}},
        {refused + ", " + music,
         {"Diskwaker ScanFolder " + refused + " 1 Ordner nicht lesbar: Keine Berechtigung"},
         {"b.mp3.tmp"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        QFile::remove(jobLogPath(dataDir));
        QDir(dataDir + "/spindown").removeRecursively();
        setFolderList(c.list);
        Diskwaker job(*context, Diskwaker::Options{1, [this] { return now; }, {}, {}, openFolder});
        QSignalSpy finished(&job, &Diskwaker::finished);
        if (job.start({"4711"})) {
            ASSERT_TRUE(finished.wait(5000));
        }
        EXPECT_EQ(logEntries(), c.lines);
        EXPECT_EQ(markers(), c.markers);
    }
}

TEST(DiskwakerFileScanTest, EventsCarryFolderNameExtensionAndDriveType)
{
    const QString root = test::freshDir("scan");
    QDir().mkpath(root + "/sub/deeper");
    for (const char *name : {"/One.MP3", "/sub/two.ogg", "/sub/deeper/three"}) {
        QFile f(root + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/sub/pipe.ogg").constData(), 0600), 0); // no file
    DiskwakerFileScan scan([](const QString &path) { return path.contains("sub") ? 3 : 2; });
    QStringList files;
    QObject::connect(&scan, &DiskwakerFileScan::FindFile,
                     [&](const QString &folder, const QString &name, const QString &ext, qint32 drive) {
                         files << QString("%1|%2|%3|%4").arg(folder.mid(root.size()), name, ext).arg(drive);
                     });
    scan.GetFolder(root);
    EXPECT_EQ(files, (QStringList{"/sub/deeper/|three||3", "/sub/|two.ogg|ogg|3", "/|One.MP3|mp3|2"}));
    files.clear();
    scan.GetFiles(root + "/");
    EXPECT_EQ(files, QStringList{"/|One.MP3|mp3|2"});
    files.clear();
    scan.FindChangedFolderLastDate = QDateTime::currentDateTime().addDays(1);
    scan.FindChangedFolder(root);
    EXPECT_TRUE(files.isEmpty());
    scan.FindChangedFolderLastDate = QDateTime::currentDateTime().addDays(-1);
    scan.FindChangedFolder(root);
    EXPECT_EQ(files.size(), 3);
    files.clear();
    scan.bExit = true;
    scan.GetFolder(root);
    EXPECT_TRUE(files.isEmpty());
}

TEST(DiskwakerFileScanTest, DriveTypeFromTheMountTable)
{
    const QString root = test::freshDir("nas");
    {
        QFile f(root + "/a.mp3");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString mounts = test::freshDir("mounts") + "/mounts";
    {
        QFile table(mounts);
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(("//server/mp3 " + root + " cifs rw 0 0\n").toUtf8());
    }
    const shell::DriveSources before = shell::driveSources();
    shell::DriveSources fake = before;
    fake.mountTable = mounts;
    shell::setDriveSources(fake);
    DiskwakerFileScan scan(shell::driveTypeOfPath);
    QList<qint32> types;
    QObject::connect(
        &scan, &DiskwakerFileScan::FindFile,
        [&](const QString &, const QString &, const QString &, qint32 drive) { types << drive; });
    scan.GetFiles(root);
    shell::setDriveSources(before);
    EXPECT_EQ(types, QList<qint32>{shell::DriveNetwork});
}

} // namespace
