// Drive types, volume names, readiness and optical drives from injected mount
// tables and sysfs trees, so no real device is needed.
#include "platform/shell/Drives.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::shell {
namespace {

// Makes any missing parent folders first, so a deep path such as sys/devices/sdz/device/type can
// be written in one call. ASSERT_TRUE here only returns from this helper, so a failed open lets
// the calling test go on with the file absent.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A fake machine: sysfs with a fixed disk, a USB stick, a RAM disk and two
// optical drives (sr0 holding a disc, sr1 empty); labels in dev/disk/by-label;
// every mount point a real folder so sizes can be read.
class DrivesTest : public ::testing::Test {
protected:
    // Builds the whole fake tree under a fresh folder and points the drive lookup at it through
    // setDriveSources. The mount table path is only named here; each test writes its own table
    // before asking anything.
    void SetUp() override
    {
        root = test::freshDir(QStringLiteral("drives"));
        sources.sysfsRoot = root + QStringLiteral("/sys");
        sources.devRoot = root + QStringLiteral("/dev");
        sources.mountTable = root + QStringLiteral("/mounts");
        // sda and ram0 are non-removable and sdb is removable. sr0 has a nonzero size, standing
        // for a loaded disc, and sr1 has size 0; the optical-drive test expects sr1 not ready.
        // Only sda and sdb get partitions.
        disk(QStringLiteral("sda"), "0", QStringLiteral("sda1"));
        disk(QStringLiteral("sdb"), "1", QStringLiteral("sdb1"));
        disk(QStringLiteral("ram0"), "0", QString());
        disk(QStringLiteral("sr0"), "1", QString(), "1400000");
        disk(QStringLiteral("sr1"), "1", QString(), "0");
        // A SCSI CD-ROM whose kernel name does not say so.
        disk(QStringLiteral("sdz"), "1", QString(), "0");
        // Only this type file sets sdz apart from an ordinary disk. The tests expect DriveCdRom
        // for it under any file system, even "auto".
        writeFile(sources.sysfsRoot + QStringLiteral("/devices/sdz/device/type"), "5\n");
        // The link name carries the escaped space as it appears in by-label names. The tests
        // expect the volume name "MY DISC", so the lookup has to undo the escape.
        label(QStringLiteral("MY\\x20DISC"), QStringLiteral("sr0"));
        label(QStringLiteral("STICK"), QStringLiteral("sdb1"));
        setDriveSources(sources);
    }
    // Resets to a default DriveSources so later tests in the same binary do not read this folder,
    // which the next SetUp replaces.
    void TearDown() override { setDriveSources(DriveSources()); }

    // Mirrors the kernel layout: the device folder holds removable and size, and
    // class/block/<name> is a symbolic link to it. A partition is a subfolder with its own
    // partition file and its own class/block link, so it can be traced back to its parent disk's
    // removable flag.
    void disk(const QString &name, const QByteArray &removable, const QString &partition,
              const QByteArray &size = "1000")
    {
        const QString folder = sources.sysfsRoot + QStringLiteral("/devices/") + name;
        writeFile(folder + QStringLiteral("/removable"), removable + '\n');
        writeFile(folder + QStringLiteral("/size"), size + '\n');
        QDir().mkpath(sources.sysfsRoot + QStringLiteral("/class/block"));
        QFile::link(folder, sources.sysfsRoot + QStringLiteral("/class/block/") + name);
        if (!partition.isEmpty()) {
            writeFile(folder + u'/' + partition + QStringLiteral("/partition"), "1\n");
            QFile::link(folder + u'/' + partition,
                        sources.sysfsRoot + QStringLiteral("/class/block/") + partition);
        }
    }
    void label(const QString &name, const QString &device)
    {
        QDir().mkpath(sources.devRoot + QStringLiteral("/disk/by-label"));
        // The target is relative, so it resolves against dev/disk/by-label to devRoot/<device>.
        QFile::link(QStringLiteral("../../") + device,
                    sources.devRoot + QStringLiteral("/disk/by-label/") + name);
    }
    // A real folder under root/mnt, so a path inside it exists and the size and free space of its
    // file system can be read.
    QString mountPoint(const QString &name)
    {
        const QString path = root + QStringLiteral("/mnt/") + name;
        QDir().mkpath(path);
        return path;
    }

    QString root;
    DriveSources sources;
};

// Each row becomes its own mount line on its own folder m0, m1 and so on. A file inside folder mN
// therefore matches only row N, and each expected type can be checked on its own.
TEST_F(DrivesTest, TypeOfEachMountFromTableAndSysfs)
{
    struct Case {
        const char *device;
        const char *fs;
        int type;
    };
    const Case cases[] = {
        {"/dev/sda1", "ext4", DriveFixed},
        {"/dev/sdb1", "vfat", DriveRemovable},
        {"server:/export", "nfs4", DriveNetwork},
        {"//server/share", "cifs", DriveNetwork},
        {"user@host:/music", "fuse.sshfs", DriveNetwork},
        {"host:/x", "fuse.someremotefs", DriveNetwork},
        {"/dev/sr0", "iso9660", DriveCdRom},
        {"/dev/sdz", "udf", DriveCdRom},
        {"/dev/sdz", "auto", DriveCdRom},
        {"tmpfs", "tmpfs", DriveRamDisk},
        {"/dev/ram0", "ext2", DriveRamDisk},
        {"overlay", "overlay", DriveFixed},
        {"proc", "proc", DriveUnknown},
    };
    QByteArray table;
    int n = 0;
    for (const Case &c : cases) {
        const QString point = mountPoint(QStringLiteral("m%1").arg(n++));
        // Uses the mount-table layout of device, mount point, file system, options and two
        // numbers. These folders hold no spaces, so no escapes are needed.
        table += QByteArray(c.device) + ' ' + point.toUtf8() + ' ' + c.fs + " rw 0 0\n";
    }
    writeFile(sources.mountTable, table);
    n = 0;
    for (const Case &c : cases) {
        const QString file = root + QStringLiteral("/mnt/m%1/song.mp3").arg(n++);
        // The streamed device and file system name the failing row.
        EXPECT_EQ(driveTypeOfPath(file), c.type) << c.device << ' ' << c.fs;
    }
    // Every line of the table is listed as a drive, including proc with its unknown type.
    EXPECT_EQ(drives().size(), qsizetype(std::size(cases)));
}

// /, outer and inner are all prefixes of a path in inner, so only the longest match gives inner.
// The space in inner is written as \040, as the kernel's table writes it, and rootPath must come
// back with a real space.
TEST_F(DrivesTest, LongestMountPointWinsAndEscapesAreRead)
{
    const QString outer = mountPoint(QStringLiteral("music"));
    const QString inner = mountPoint(QStringLiteral("music/my disc"));
    QByteArray innerEscaped = inner.toUtf8();
    innerEscaped.replace(" ", "\\040");
    writeFile(sources.mountTable, "/dev/sda1 / ext4 rw 0 0\n/dev/sda1 " + outer.toUtf8() +
                                      " ext4 rw 0 0\n/dev/sr0 " + innerEscaped + " iso9660 ro 0 0\n");
    const DriveInfo onDisc = driveOfPath(inner + QStringLiteral("/track 01.mp3"));
    EXPECT_EQ(onDisc.rootPath, inner);
    EXPECT_EQ(onDisc.driveType, DriveCdRom);
    EXPECT_EQ(onDisc.volumeName, QStringLiteral("MY DISC"));
    EXPECT_TRUE(onDisc.isReady);
    EXPECT_GT(onDisc.totalSize, 0);
    // The sizes are read from the real folder on the test machine's disk, so only their order is
    // checked.
    EXPECT_GE(onDisc.totalSize, onDisc.freeSpace);
    // A sibling whose name only starts like the mount point is not on it.
    const DriveInfo sibling = driveOfPath(outer + QStringLiteral("/my discography/a.mp3"));
    EXPECT_EQ(sibling.rootPath, outer);
    EXPECT_EQ(sibling.driveType, DriveFixed);
    // A path outside the test tree falls to the "/" line.
    EXPECT_EQ(driveOfPath(QStringLiteral("/etc/passwd")).rootPath, QStringLiteral("/"));
}

// An empty table leaves a default DriveInfo: unknown type, not ready and no name.
TEST_F(DrivesTest, NoMatchingMountIsUnknownAndNotReady)
{
    writeFile(sources.mountTable, "");
    const DriveInfo none = driveOfPath(QStringLiteral("/anything"));
    EXPECT_EQ(none.driveType, DriveUnknown);
    EXPECT_FALSE(none.isReady);
    EXPECT_TRUE(none.volumeName.isEmpty());
}

// The expected order is by kernel name: sdz, sr0, sr1. The unmounted drives get devRoot plus their
// name as device, while the mounted sr0 keeps the device text of its mount line.
TEST_F(DrivesTest, OpticalDrivesWithAndWithoutMedium)
{
    const QString cd = mountPoint(QStringLiteral("cdrom"));
    writeFile(sources.mountTable, "/dev/sr0 " + cd.toUtf8() + " iso9660 ro 0 0\n");
    const QList<DriveInfo> optical = opticalDrives();
    ASSERT_EQ(optical.size(), 3);
    EXPECT_EQ(optical[0].device, sources.devRoot + QStringLiteral("/sdz"));
    EXPECT_EQ(optical[1].device, QStringLiteral("/dev/sr0"));
    EXPECT_EQ(optical[1].rootPath, cd);
    EXPECT_TRUE(optical[1].isReady);
    EXPECT_EQ(optical[1].volumeName, QStringLiteral("MY DISC"));
    EXPECT_EQ(optical[2].device, sources.devRoot + QStringLiteral("/sr1"));
    EXPECT_FALSE(optical[2].isReady);
    EXPECT_TRUE(optical[2].rootPath.isEmpty());
    for (const DriveInfo &drive : optical)
        EXPECT_EQ(drive.driveType, DriveCdRom);
}

// mkfifo turns the mount table into a pipe, so its size is 0 and reads return pieces. More than
// 256 KiB of unused tmpfs lines come before the only line that matters.
TEST_F(DrivesTest, AMountTableWithoutASizeIsReadToItsEnd)
{
    // The kernel's mount table reports a size of 0 and comes in pieces, as a
    // pipe does; the mount that decides is the last line, far past the first piece.
    ASSERT_EQ(::mkfifo(QFile::encodeName(sources.mountTable).constData(), 0600), 0);
    const QString music = mountPoint(QStringLiteral("music"));
    QByteArray table = "/dev/sda1 / ext4 rw 0 0\n";
    for (int i = 0; table.size() < 256 * 1024; ++i)
        table += "tmpfs " + root.toUtf8() + "/mnt/unused" + QByteArray::number(i) + " tmpfs rw 0 0\n";
    table += "/dev/sdb1 " + music.toUtf8() + " vfat rw 0 0\n";

    std::thread writer([&] {
        // Opens once the reader has the pipe open, so a reader that never
        // comes cannot hold the test.
        int fd = -1;
        QElapsedTimer waited;
        waited.start();
        // A nonblocking write-only open of a FIFO fails until a reader has it open. Retrying each
        // millisecond for up to 10 s keeps the thread from blocking forever.
        while ((fd = ::open(QFile::encodeName(sources.mountTable).constData(), O_WRONLY | O_NONBLOCK)) < 0 &&
               waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        for (qsizetype done = 0; done < table.size();) {
            // A write may take only part of what is left, so done moves on by n until the whole
            // table is sent.
            const ssize_t n = ::write(fd, table.constData() + done, size_t(table.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
    });
    // Opens the pipe as its reader and must keep reading until the writer closes it and EOF
    // arrives.
    const DriveInfo drive = driveOfPath(music + QStringLiteral("/a.mp3"));
    // Joined before the checks, so the thread never outlives table and root, which it captures by
    // reference.
    writer.join();
    EXPECT_EQ(drive.rootPath, music);
    EXPECT_EQ(drive.device, QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(drive.driveType, DriveRemovable);
    EXPECT_EQ(drive.volumeName, QStringLiteral("STICK"));
    EXPECT_TRUE(drive.isReady);
}

} // namespace
} // namespace tvl::shell
