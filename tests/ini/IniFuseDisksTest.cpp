// A settings file on the disks FUSE drivers mount (bindfs, FAT, exFAT,
// NTFS) and on shares (sshfs, SMB through smbnetfs), its journal beside it:
// a save killed at any step, the disk then mounted again through another
// device, leaves the file whole at the next start, with nothing of the save
// behind, and the next save works.
#include "platform/ini/Ini.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/WriteSeam.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WriteSteps.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tvl::ini {
namespace {

using namespace test;

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

TEST(IniFuseDisksTest, ASaveKilledAtAnyStepLeavesTheSettingsWholeAfterARemountThroughAnotherDevice)
{
    for (const FuseFileSystem::Kind fs : FuseFileSystem::disksAndShares()) {
        SCOPED_TRACE(FuseFileSystem::nameOf(fs));
        FuseFileSystem disk(fs);
        if (!disk.mountedOrSaid())
            continue;
        // The journal in the user's own folder, as the programs keep it
        // where the data folder's disk makes no hard links (FAT, exFAT).
        const QString data = disk.path() + QStringLiteral("/Tavolier");
        const QString journal = freshDir(QStringLiteral("journal"));
        ASSERT_TRUE(QDir().mkpath(data));
        safewrite::setJournalFolder(journal);
        const QString file = data + QStringLiteral("/tavolier4.ini");
        ASSERT_TRUE(WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("Player"),
                                              QStringLiteral("old"), file));
        for (const auto &s : kWriteSteps) {
            SCOPED_TRACE(s.name);
            bool stopped = false;
            safewrite::setWriteSeam([&](safewrite::WriteStep step, const QString &) {
                if (step != s.step || stopped)
                    return safewrite::SeamAction::Go;
                stopped = true;
                return safewrite::SeamAction::Kill;
            });
            // A value long enough that the file cannot keep its layout.
            const QString value = QStringLiteral("new ").repeated(40);
            const bool saved =
                WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("Player"), value, file);
            safewrite::setWriteSeam(nullptr);
            EXPECT_EQ(saved, !stopped);
            ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
            safewrite::recoverJournals();
            const QString left =
                GetPrivateProfileString(QStringLiteral("Global"), QStringLiteral("Player"), {}, file, 1000);
            EXPECT_TRUE(left == QStringLiteral("old") || left == value.trimmed()) << left.toStdString();
            EXPECT_EQ(entriesOf(data), QStringList{QStringLiteral("tavolier4.ini")});
            EXPECT_EQ(entriesOf(journal), QStringList());
            EXPECT_TRUE(WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("Player"),
                                                  QStringLiteral("old"), file));
            EXPECT_EQ(GetPrivateProfileString(QStringLiteral("Global"), QStringLiteral("Player"), {}, file),
                      QStringLiteral("old"));
        }
        safewrite::setJournalFolder(freshDir(QStringLiteral("journal")));
    }
}

} // namespace
} // namespace tvl::ini
