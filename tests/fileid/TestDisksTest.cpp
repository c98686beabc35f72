// The disks the other tests run the writers on: each FUSE disk and share
// mounts, holds what is written through it, and comes back with it, through
// another device and in the same port. Back in the same port and looked at
// in another order, a folder on FAT, exFAT and the shares has another inode
// number, as the mount's abilities say.
#include "platform/fileid/MountAbilities.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tvl::test {
namespace {

struct stat look(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TestDisksTest, EachDiskHoldsWhatIsWrittenAndComesBackThroughAnotherDeviceAndInTheSamePort)
{
    for (const FuseFileSystem::Kind kind : FuseFileSystem::disksAndShares()) {
        SCOPED_TRACE(FuseFileSystem::nameOf(kind));
        FuseFileSystem disk(kind);
        if (!disk.mountedOrSaid())
            continue;
        const QStringList folders{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (const QString &folder : folders) {
            ASSERT_TRUE(QDir(disk.path()).mkdir(folder));
            QFile file(disk.path() + QLatin1Char('/') + folder + QStringLiteral("/f"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(folder.toUtf8()), 1);
        }
        const quint64 device = look(disk.path()).st_dev;
        const ino_t first = look(disk.path() + QStringLiteral("/a")).st_ino;

        ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
        const quint64 other = look(disk.path()).st_dev;
        EXPECT_NE(other, device);
        EXPECT_EQ(contentOf(disk.path() + QStringLiteral("/b/f")), QByteArray("b"));

        // Unplugged, then back in the same port, twice.
        ASSERT_TRUE(disk.unmount()) << disk.reason().toStdString();
        EXPECT_FALSE(QFile::exists(disk.path() + QStringLiteral("/a")));
        const QStringList reversed{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")};
        ASSERT_TRUE(disk.mountInSamePort(reversed)) << disk.reason().toStdString();
        EXPECT_EQ(quint64(look(disk.path()).st_dev), other);
        ASSERT_TRUE(disk.mountInSamePort(reversed)) << disk.reason().toStdString();
        EXPECT_EQ(quint64(look(disk.path()).st_dev), other);
        for (const QString &folder : folders)
            EXPECT_EQ(contentOf(disk.path() + QLatin1Char('/') + folder + QStringLiteral("/f")),
                      folder.toUtf8());
        // Which keep their inode numbers across mounts, as the mount's
        // abilities tell: FAT and exFAT do not, nor do the shares.
        const bool lasting = look(disk.path() + QStringLiteral("/a")).st_ino == first;
        EXPECT_EQ(lasting, kind == FuseFileSystem::Kind::Bindfs || kind == FuseFileSystem::Kind::Ntfs);
        const QByteArray top = QFile::encodeName(disk.path());
        EXPECT_EQ(fileid::mountLacks(AT_FDCWD, top, fileid::Ability::LastingInodes), !lasting);
        // fusefat empties a folder it renames.
        EXPECT_EQ(fileid::mountLacks(AT_FDCWD, top, fileid::Ability::FolderRenames),
                  kind == FuseFileSystem::Kind::Fat);
    }
}

} // namespace
} // namespace tvl::test
