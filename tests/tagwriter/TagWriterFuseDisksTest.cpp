// Labelsmith's pass on the disks FUSE drivers mount (bindfs, FAT, exFAT,
// NTFS) and on shares (sshfs, SMB through smbnetfs), which lack files
// without a name, rename flags, hard links, birth times and an identity of
// their own: a pass killed at any step of a save,
// the disk then mounted again through another device, and the next start:
// the file is wholly old or wholly new, nothing of the save stays beside
// it, and the next pass writes the track.
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/SafeFile.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WriteSteps.h"
#include "tests/tagwriter/TagWriterFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tvl::test {
namespace {

using TagWriterFuseDisksTest = TagWriterTest;

TEST_F(TagWriterFuseDisksTest, AKilledSaveIsWholeAfterTheDiskCameBackThroughAnotherDeviceAndTheNextPassWrites)
{
    const QString title = QStringLiteral("Grüße aus Köln");
    for (const FuseFileSystem::Kind fs : FuseFileSystem::disksAndShares()) {
        SCOPED_TRACE(FuseFileSystem::nameOf(fs));
        FuseFileSystem disk(fs);
        if (!disk.mountedOrSaid())
            continue;
        for (const bool withPicture : {false, true}) {
            for (const auto &s : kWriteSteps) {
                SCOPED_TRACE(testing::Message() << (withPicture ? "with its picture, " : "") << s.name);
                music = disk.path() + QStringLiteral("/m%1%2").arg(int(s.step)).arg(withPicture);
                ASSERT_TRUE(QDir().mkpath(music));
                const QString path = musicFile(QStringLiteral("vbr44.mp3"), QStringLiteral("song.mp3"));
                const QByteArray before = readFile(path);
                const QString fid = queueTrack(path, {{"Titel", title}, {"Interpret", "Band"}});
                if (withPicture)
                    waitingPicture(fid);
                bool stopped = false;
                safewrite::setWriteSeam([&](safewrite::SafeFile::Step step, const QString &) {
                    if (step != s.step || stopped)
                        return safewrite::SeamAction::Go;
                    stopped = true;
                    return safewrite::SeamAction::Kill;
                });
                pass();
                safewrite::setWriteSeam(nullptr);
                ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
                // The next start.
                safewrite::recoverJournals();
                const QByteArray left = readFile(path);
                EXPECT_TRUE(left == before || tagOf(path).Title() == title);
                EXPECT_EQ(QDir(music).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                          QStringList{QStringLiteral("song.mp3")});
                QStringList log;
                EXPECT_EQ(pass(&log), stopped ? 1 : 0) << log.join(u'\n').toStdString();
                EXPECT_EQ(tagOf(path).Title(), title);
                EXPECT_EQ(queued(fid), 0);
                if (withPicture) {
                    EXPECT_EQ(tagOf(path).PictureCount(), 1);
                }
            }
        }
    }
}

} // namespace
} // namespace tvl::test
