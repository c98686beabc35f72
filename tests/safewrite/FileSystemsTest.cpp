// What the file system does or cannot do: one without files without a name
// and without rename flags (as FUSE file systems often are), a name that
// cannot be removed, a folder that cannot be synced once the new file
// stands; and files named in a folder a job opened and checked, written,
// replaced and removed through that folder only, a job's own output with
// other names replaced rather than changed.
#include "platform/safewrite/JournalRecord.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"
#include "tests/safewrite/SafeWriteTest.h"
#include "tests/support/WriteSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::safewrite {

using fileid::FileVersion;
using fileid::versionAt;
namespace {

using namespace test;

// The notices the layer logs on standard error, while a test runs.
std::mutex noticeMutex;
QStringList notices;
QtMessageHandler earlierHandler = nullptr;

void keepNotice(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Safe-write"))) {
        std::lock_guard lock(noticeMutex);
        notices << text;
        return;
    }
    earlierHandler(type, context, text);
}

class FileSystemsTest : public SafeWriteTest {
protected:
    void SetUp() override
    {
        SafeWriteTest::SetUp();
        notices.clear();
        earlierHandler = qInstallMessageHandler(keepNotice);
    }
    void TearDown() override
    {
        qInstallMessageHandler(earlierHandler);
        setFileSystemSeam({});
        SafeWriteTest::TearDown();
    }
    static void withoutUnnamedFiles(std::function<int(const QByteArray &)> unlinkFails = {})
    {
        FileSystemSeam seam;
        seam.unnamedFiles = false;
        seam.renameFlags = false;
        seam.unlinkFails = std::move(unlinkFails);
        setFileSystemSeam(seam);
    }
    // The whole new content written to path (made where missing, then
    // committed), stopped as a kill stops it at step where given.
    static bool writeWhole(const QString &path, bool fresh)
    {
        SafeFile file;
        SafeFile::Options options;
        options.create = fresh;
        options.keepTime = !fresh;
        return file.open(path, options) && file.write(newContent(Kind::Whole)) && file.commit();
    }
};

// The journal's last record cut in half, as a kill while it was written leaves it.
void cutLastRecord(const QString &journalFolder)
{
    const QStringList names = entries(journalFolder).filter(QRegularExpression(QStringLiteral("^j-")));
    ASSERT_EQ(names.size(), 1) << names.join(u' ').toStdString();
    QFile file(journalFolder + u'/' + names[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const std::vector<StoredRecord> records = readJournal(file.handle()).records;
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(file.resize(records.back().at + records.back().length / 2));
}

TEST_F(FileSystemsTest, WithoutFilesWithoutANameAKillLeavesNoNameWithoutARecordAndNoDamage)
{
    for (const auto &s : kWriteSteps) {
        for (const bool fresh : {true, false}) {
            // Cut: the kill came while the record of the new file's identity
            // was written, just after the file was made (at the step the
            // new file is on record, the journal's last record cut in half).
            for (const bool cut : {false, true}) {
                if (cut && s.step != Journaled)
                    continue;
                for (const bool byNextWrite : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << (fresh ? "a new file" : "a replacement") << ", killed " << s.name
                                 << (cut ? " while its identity was put on record" : "")
                                 << (byNextWrite ? ", then written" : ", then started"));
                    const QString dir = freshDir(QStringLiteral("fallback"));
                    const QString path = dir + QStringLiteral("/song.mp3");
                    if (!fresh)
                        makeFile(path, kOld);
                    withoutUnnamedFiles();
                    bool stopped = false;
                    killAt(s.step, stopped);
                    const bool done = writeWhole(path, fresh);
                    setWriteSeam(nullptr);
                    EXPECT_EQ(done, !stopped);
                    if (cut) {
                        ASSERT_TRUE(stopped);
                        cutLastRecord(journal);
                    }
                    notices.clear();
                    if (byNextWrite && QFile::exists(path)) {
                        SafeFile next;
                        ASSERT_TRUE(next.open(path, SafeFile::Options())) << next.errorText().toStdString();
                    }
                    recoverJournals();
                    setFileSystemSeam({});
                    const QByteArray left = QFile::exists(path) ? contentOf(path) : QByteArray();
                    EXPECT_TRUE(left == newContent(Kind::Whole) || left == (fresh ? QByteArray() : kOld));
                    EXPECT_EQ(entries(dir),
                              QFile::exists(path) ? QStringList{QStringLiteral("song.mp3")} : QStringList());
                    EXPECT_EQ(notices, QStringList());
                    EXPECT_EQ(entries(journal), QStringList());
                }
            }
        }
    }
}

// A new file named beside and linked at its name (no rename flags), or a
// replaced file exchanged with its replacement: the name beside that then
// cannot be removed stays on record, for the next start to remove.
TEST_F(FileSystemsTest, ANameBesideThatCannotBeRemovedStaysOnRecordForTheNextStart)
{
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "a new file, linked at its name" : "a replacement, exchanged with the file");
        const QString dir = freshDir(QStringLiteral("stuck"));
        const QString path = dir + QStringLiteral("/song.mp3");
        if (!fresh)
            makeFile(path, kOld);
        FileSystemSeam seam;
        seam.unnamedFiles = !fresh;
        seam.renameFlags = !fresh;
        seam.unlinkFails = [](const QByteArray &name) { return name.contains("tavolier-new") ? EBUSY : 0; };
        setFileSystemSeam(seam);
        EXPECT_TRUE(writeWhole(path, fresh));
        setFileSystemSeam({});
        EXPECT_TRUE(contentOf(path) == newContent(Kind::Whole));
        // The new file stands; the name beside it is still there, on record.
        EXPECT_EQ(entries(dir).size(), 2);
        EXPECT_FALSE(records().isEmpty());
        recoverJournals();
        EXPECT_EQ(entries(dir), QStringList{QStringLiteral("song.mp3")});
        EXPECT_TRUE(contentOf(path) == newContent(Kind::Whole));
        EXPECT_EQ(entries(journal), QStringList());
        EXPECT_EQ(notices, QStringList());
    }
}

TEST_F(FileSystemsTest, AFolderThatCannotBeSyncedFailsNoChangeWhoseNewFileStands)
{
    for (const bool fresh : {true, false}) {
        for (const bool inBatch : {false, true}) {
            SCOPED_TRACE(testing::Message() << (fresh ? "a new file" : "a replacement")
                                            << (inBatch ? ", in a batch of three" : ""));
            const QString dir = freshDir(QStringLiteral("unsynced"));
            QStringList paths{dir + QStringLiteral("/song.mp3")};
            if (inBatch)
                paths << dir + QStringLiteral("/other.mp3") << dir + QStringLiteral("/third.mp3");
            if (!fresh)
                for (const QString &path : std::as_const(paths))
                    makeFile(path, kOld);
            FileSystemSeam seam;
            seam.syncFails = [](DiskEvent event, const QByteArray &) {
                return event == DiskEvent::FolderSynced ? EIO : 0;
            };
            setFileSystemSeam(seam);
            SyncBatch batch;
            for (const QString &path : std::as_const(paths)) {
                SafeFile file;
                SafeFile::Options options;
                options.create = fresh;
                ASSERT_TRUE(file.open(path, options) && file.write(newContent(Kind::Whole)) &&
                            file.commit(batch));
            }
            const QList<SyncBatch::Outcome> outcomes = batch.sync();
            setFileSystemSeam({});
            ASSERT_EQ(outcomes.size(), paths.size());
            for (const SyncBatch::Outcome &outcome : outcomes)
                EXPECT_TRUE(outcome.ok()) << outcome.errorText.toStdString();
            for (const QString &path : std::as_const(paths))
                EXPECT_TRUE(contentOf(path) == newContent(Kind::Whole));
            EXPECT_EQ(entries(dir).size(), paths.size());
            EXPECT_EQ(entries(journal), QStringList());
            // Told where a person looks, once for the folder.
            ASSERT_FALSE(notices.isEmpty());
            EXPECT_TRUE(notices[0].contains(QLatin1String("could not be synced")))
                << notices[0].toStdString();
        }
    }
}

// A folder opened (and checked) by a job, held for the test's writes.
class OpenFolder {
public:
    explicit OpenFolder(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~OpenFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    int fd;
};

bool changeAt(int folder, const QString &name, Kind kind, SafeFile::Options options, QString *error = nullptr)
{
    SafeFile file;
    const bool done = file.openAt(folder, name, options) && describe(file, kind) && file.commit();
    if (error)
        *error = file.errorText();
    return done;
}

std::optional<FileVersion> versionOfPath(const QString &path)
{
    return versionAt(QFile::encodeName(path), false);
}

TEST_F(FileSystemsTest, AFileInAnOpenFolderIsWrittenReplacedAndRemovedThroughThatFolderOnly)
{
    const QString dir = freshDir(QStringLiteral("job folder"));
    OpenFolder opened(dir);
    ASSERT_GE(opened.fd, 0);
    makeFile(dir + QStringLiteral("/in place.mp3"), kOld);
    makeFile(dir + QStringLiteral("/moving.mp3"), kOld);
    makeFile(dir + QStringLiteral("/elsewhere.mp3"), QByteArray("a file outside the folder"));
    ASSERT_EQ(::symlink("elsewhere.mp3", QFile::encodeName(dir + QStringLiteral("/link.mp3")).constData()),
              0);
    // The folder is renamed after the job opened it, and another one made at
    // its path: the job's files stay in the folder it opened.
    const QString moved = dir + QStringLiteral(" moved");
    ASSERT_TRUE(QDir().rename(dir, moved));
    ASSERT_TRUE(QDir().mkpath(dir));

    for (const Kind kind : {Kind::InPlace, Kind::Moving}) {
        const QString name =
            kind == Kind::InPlace ? QStringLiteral("in place.mp3") : QStringLiteral("moving.mp3");
        QString error;
        EXPECT_TRUE(changeAt(opened.fd, name, kind, optionsFor(kind), &error)) << error.toStdString();
        EXPECT_TRUE(contentOf(moved + u'/' + name) == newContent(kind));
        EXPECT_TRUE(sameTime(moved + u'/' + name));
    }
    SafeFile::Options create;
    create.create = true;
    SafeFile made;
    ASSERT_TRUE(made.openAt(opened.fd, QStringLiteral("new.m3u"), create));
    ASSERT_TRUE(made.write(QByteArray("#EXTM3U\r\n")) && made.commit());
    EXPECT_EQ(contentOf(moved + QStringLiteral("/new.m3u")), QByteArray("#EXTM3U\r\n"));
    EXPECT_EQ(entries(dir), QStringList());

    // A link at the name is refused, not followed; so is a name with a folder in it.
    for (const QString &name : {QStringLiteral("link.mp3"), QStringLiteral("../elsewhere.mp3")}) {
        SafeFile file;
        EXPECT_FALSE(file.openAt(opened.fd, name, SafeFile::Options())) << name.toStdString();
        EXPECT_EQ(file.error(), SafeFile::Refused) << name.toStdString();
    }
    EXPECT_EQ(contentOf(moved + QStringLiteral("/elsewhere.mp3")), QByteArray("a file outside the folder"));

    // Removed only where the name holds the version the job knows.
    const std::optional<FileVersion> known = versionOfPath(moved + QStringLiteral("/in place.mp3"));
    ASSERT_TRUE(known);
    const std::optional<FileVersion> link = versionOfPath(moved + QStringLiteral("/link.mp3"));
    tear(moved + QStringLiteral("/in place.mp3"), 10, "POKE"); // another program's edit
    QString error;
    EXPECT_FALSE(removeFileAt(opened.fd, QStringLiteral("in place.mp3"), *known, &error));
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/in place.mp3")));
    EXPECT_FALSE(removeFileAt(opened.fd, QStringLiteral("link.mp3"), link.value_or(*known), &error));
    EXPECT_TRUE(QFileInfo(moved + QStringLiteral("/link.mp3")).isSymLink());
    const std::optional<FileVersion> now = versionOfPath(moved + QStringLiteral("/in place.mp3"));
    ASSERT_TRUE(now);
    EXPECT_TRUE(removeFileAt(opened.fd, QStringLiteral("in place.mp3"), *now, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(moved + QStringLiteral("/in place.mp3")));
}

TEST_F(FileSystemsTest, AKilledChangeInAnOpenFolderIsMadeWholeInThatFolderOnly)
{
    const QString dir = freshDir(QStringLiteral("job folder"));
    const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
    {
        OpenFolder opened(dir);
        bool stopped = false;
        killAt(Written, stopped);
        EXPECT_FALSE(
            changeAt(opened.fd, QStringLiteral("song.mp3"), Kind::InPlace, optionsFor(Kind::InPlace)));
        setWriteSeam(nullptr);
        ASSERT_TRUE(stopped);
    }
    tear(path, 4100, kOld.mid(4100, 100));
    const QByteArray torn = contentOf(path);
    // Another folder at its path, with a file of that name: not the record's.
    const QString away = dir + QStringLiteral(" away");
    ASSERT_TRUE(QDir().rename(dir, away));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString stranger = makeFile(path, torn);
    recoverJournals();
    EXPECT_TRUE(contentOf(stranger) == torn);
    EXPECT_FALSE(records().isEmpty());
    EXPECT_EQ(setAside(), QStringList());
    // Its own folder back: the file is made whole.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    ASSERT_TRUE(QDir().rename(away, dir));
    recoverJournals();
    EXPECT_TRUE(contentOf(path) == kOld);
    EXPECT_TRUE(sameTime(path));
    EXPECT_EQ(entries(journal), QStringList());
}

TEST_F(FileSystemsTest, AJobsOwnOutputWithOtherNamesIsReplacedAndTheyKeepTheOldBytes)
{
    for (const Kind kind : {Kind::InPlace, Kind::Moving, Kind::Whole}) {
        SCOPED_TRACE(int(kind));
        const QString dir = freshDir(QStringLiteral("output"));
        const QString path = makeFile(dir + QStringLiteral("/playlist.m3u"), kOld);
        const QString snapshot = dir + QStringLiteral("/snapshot of playlist.m3u");
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(snapshot).constData()), 0);
        SafeFile::Options options = optionsFor(kind);
        options.replaceLinked = true;
        OpenFolder opened(dir);
        QString error;
        ASSERT_TRUE(changeAt(opened.fd, QStringLiteral("playlist.m3u"), kind, options, &error))
            << error.toStdString();
        EXPECT_TRUE(contentOf(path) == newContent(kind));
        EXPECT_TRUE(contentOf(snapshot) == kOld);
        EXPECT_NE(inodeOf(path), inodeOf(snapshot));
        EXPECT_EQ(entries(dir).size(), 2);
        EXPECT_EQ(entries(journal), QStringList());
    }
}

} // namespace
} // namespace tvl::safewrite
