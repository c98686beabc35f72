// Intake's scan on the disks FUSE drivers mount (bindfs, FAT, exFAT, NTFS)
// and on shares (sshfs, SMB through smbnetfs), which lack files without a
// name, rename flags, birth times and an identity of their own: a scan killed at any step of the write of a
// file's record, the disk then mounted again through another device, and the next start: the file holds
// wholly its old bytes or its whole record, nothing of the write stays beside it, and the next scan writes
// the record.
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "importer/ReadFilesController.h"
#include "platform/jet/Database.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/WriteSeam.h"
#include "tests/importer/IntakeFixture.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WriteSteps.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tvl::test {
namespace {

using IntakeFuseDisksTest = IntakeTest;

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool holdsRecord(const QByteArray &bytes)
{
    return bytes.right(TagRecord::kSize).startsWith("TAV");
}

TEST_F(IntakeFuseDisksTest,
       AKilledRecordWriteIsWholeAfterTheDiskCameBackThroughAnotherDeviceAndTheNextScanWrites)
{
    const auto forgetLibrary = [this] {
        jet::Database conn = db->open();
        conn.Execute(QStringLiteral("delete from db_all"));
        conn.Close();
    };
    for (const FuseFileSystem::Kind fs : FuseFileSystem::disksAndShares()) {
        SCOPED_TRACE(FuseFileSystem::nameOf(fs));
        FuseFileSystem disk(fs);
        if (!disk.mountedOrSaid())
            continue;
        for (const auto &s : kWriteSteps) {
            SCOPED_TRACE(s.name);
            const QString dir = disk.path() + QStringLiteral("/m%1").arg(int(s.step));
            ASSERT_TRUE(QDir().mkpath(dir));
            const QString path = makeMp3(dir + QStringLiteral("/song.mp3"), Both, QStringLiteral("Artist"),
                                         QStringLiteral("Grüße aus Köln"));
            const QByteArray before = readFile(path);
            ASSERT_FALSE(holdsRecord(before));
            session = makeIntakeSession(*context, dir);
            bool stopped = false;
            safewrite::setWriteSeam([&](safewrite::WriteStep step, const QString &target) {
                if (step != s.step || stopped || !target.startsWith(dir))
                    return safewrite::SeamAction::Go;
                stopped = true;
                return safewrite::SeamAction::Kill;
            });
            scanToEnd(5)->closing(false);
            safewrite::setWriteSeam(nullptr);
            ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();

            // The next start.
            safewrite::recoverJournals();
            const QByteArray left = readFile(path);
            EXPECT_TRUE(left == before || holdsRecord(left))
                << left.size() << " bytes, " << before.size() << " before";
            EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("song.mp3")});
            const QString journal = context->dataPath() + QStringLiteral("/Journal");
            EXPECT_EQ(entriesOf(journal).filter(QRegularExpression(QStringLiteral("^[jf]-"))), QStringList());

            // The file scanned again, as new, takes its record.
            forgetLibrary();
            scanToEnd(5)->closing(false);
            const QByteArray written = readFile(path);
            // A whole record, as a write not stopped makes it.
            EXPECT_TRUE(left == before || left.size() == written.size());
            EXPECT_TRUE(holdsRecord(written));
            EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), 1);
            forgetLibrary();
        }
    }
}

} // namespace
} // namespace tvl::test
