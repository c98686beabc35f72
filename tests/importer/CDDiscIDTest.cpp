// The disc identifier's digit texts and the drives it looks at, from
// injected mount tables and sysfs trees.
#include "importer/CDDiscID.h"
#include "platform/shell/Drives.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tvl {
namespace {

// Makes the missing parent folders first, since the fake sysfs and disc trees are built file by
// file.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

TEST(CDDiscIDTest, DigitTexts)
{
    CDDiscID disc;
    struct Case {
        double number;
        const char *text;
    };
    // The cases expect base-36 digits 0-9 and A-Z, with zero digits left out except in the last
    // place. So 700 = 19 * 36 + 16 gives JG, 1296 is 1,0,0 in base 36 and gives 10, and 46657 is
    // 1,0,0,1 and gives 11.
    const Case cases[] = {{0, "0"},     {35, "Z"},    {36, "10"},    {700, "JG"},
                          {1296, "10"}, {1297, "11"}, {1332, "110"}, {46656.0 + 1, "11"}};
    for (const Case &c : cases)
        EXPECT_EQ(disc.GenerateDiscID(c.number), QString::fromLatin1(c.text)) << c.number;
    EXPECT_EQ(disc.GenerateDiscID(36) + u'-' + disc.GenerateDiscID(1296), QStringLiteral("10-10"));
    // Reading back is case-insensitive. A character outside the digits gives -1, and an empty text
    // gives 0.
    EXPECT_EQ(disc.GetDiscIdNumber(QStringLiteral("jg")), 700);
    EXPECT_EQ(disc.GetDiscIdNumber(QStringLiteral("J-G")), -1);
    EXPECT_EQ(disc.GetDiscIdNumber(QString()), 0);
    EXPECT_EQ(disc.GetDiscIdNumber(QStringLiteral("10")), 36);
}

class CDDrivesTest : public ::testing::Test {
protected:
    // Builds a fake machine. sr0 and sr1 are removable and sda is not, and sr1 reports size 0. The
    // labels MYCD and DATA lead to sr0 and sda, and the mount table mounts sda at the data folder
    // and sr0 at the disc folder.
    void SetUp() override
    {
        root = test::freshDir(QStringLiteral("cd"));
        sources.mountTable = root + QStringLiteral("/mounts");
        sources.sysfsRoot = root + QStringLiteral("/sys");
        sources.devRoot = root + QStringLiteral("/dev");
        for (const char *name : {"sr0", "sr1", "sda"}) {
            const QString folder = sources.sysfsRoot + QStringLiteral("/class/block/") + QLatin1String(name);
            writeFile(folder + QStringLiteral("/removable"), name[0] == 's' && name[1] == 'r' ? "1" : "0");
            writeFile(folder + QStringLiteral("/size"), QByteArray(name) == "sr1" ? "0" : "2000");
        }
        QDir().mkpath(sources.devRoot + QStringLiteral("/disk/by-label"));
        QFile::link(QStringLiteral("../../sr0"), sources.devRoot + QStringLiteral("/disk/by-label/MYCD"));
        QFile::link(QStringLiteral("../../sda"), sources.devRoot + QStringLiteral("/disk/by-label/DATA"));
        cd = root + QStringLiteral("/media/cdrom");
        fixed = root + QStringLiteral("/data");
        QDir().mkpath(fixed);
        // The disc holds 30 files at the top and 6 two levels down, 36 in all. 36 is the number
        // whose digit text is the 10 the disc ID is expected to start with.
        for (int i = 0; i < 30; ++i)
            writeFile(cd + QStringLiteral("/f%1.mp3").arg(i), "x");
        for (int i = 0; i < 6; ++i)
            writeFile(cd + QStringLiteral("/sub/deeper/g%1.mp3").arg(i), "x");
        writeFile(sources.mountTable, "/dev/sda " + fixed.toUtf8() + " ext4 rw 0 0\n/dev/sr0 " + cd.toUtf8() +
                                          " iso9660 ro 0 0\n");
        shell::setDriveSources(sources);
    }
    // Restores the default sources so later tests read the real machine.
    void TearDown() override { shell::setDriveSources(shell::DriveSources()); }

    QString root, cd, fixed;
    shell::DriveSources sources;
};

TEST_F(CDDrivesTest, DiscIdOfAMountedDisc)
{
    CDDiscID disc;
    const QString id = disc.GetDiscID(cd);
    const qint64 size = shell::driveOfPath(cd).totalSize;
    // The part after the dash is the digit text of the drive's total size.
    EXPECT_EQ(id, QStringLiteral("10-") + disc.GenerateDiscID(double(size)));
    EXPECT_EQ(disc.CDName, QStringLiteral("MYCD"));
}

TEST_F(CDDrivesTest, NoDiscOnFixedOrEmptyDrives)
{
    CDDiscID disc;
    EXPECT_EQ(disc.GetDiscID(fixed), QStringLiteral("NO-CD"));
    EXPECT_EQ(disc.CDName, QStringLiteral("DATA"));
    // With an empty mount table the disc folder belongs to no drive, so there is no ID and no
    // name.
    writeFile(sources.mountTable, "");
    EXPECT_EQ(disc.GetDiscID(cd), QStringLiteral("NO-CD"));
    EXPECT_EQ(disc.CDName, QString());
}

TEST_F(CDDrivesTest, OpticalDriveListAndFixedDriveWithMostSpace)
{
    CDDiscID disc;
    // The mounted sr0 is listed by its mount point and the unmounted sr1 by its device path,
    // joined by %%%.
    EXPECT_EQ(disc.GetCDDrive(), cd + QStringLiteral("/%%%") + sources.devRoot + QStringLiteral("/sr1"));
    EXPECT_EQ(disc.GetMaxFreeSpaceDiskName(), fixed);
    QFile::remove(sources.sysfsRoot + QStringLiteral("/class/block/sr0/removable"));
    // Without their sysfs entries, neither drive counts as optical.
    QDir(sources.sysfsRoot + QStringLiteral("/class/block/sr0")).removeRecursively();
    QDir(sources.sysfsRoot + QStringLiteral("/class/block/sr1")).removeRecursively();
    EXPECT_EQ(disc.GetCDDrive(), QStringLiteral("NO-CD"));
}

} // namespace
} // namespace tvl
