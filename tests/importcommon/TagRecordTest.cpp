// The tag record at the end of an audio file: placement, exact bytes, the
// file's date, and a failed write that leaves the file as it was.
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WriteSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

namespace tvl {
namespace {

// Returns an empty array when the file cannot be opened, which the kill test relies on to see that
// a second name does not exist.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Replaces the whole file. ASSERT_TRUE in a void helper only ends this helper, so a failed open
// still lets the calling test go on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Filler audio whose byte i is (i * 7 + 3) & 0xff, so byte 0 is 3, byte 1 is 10 and byte 2 is 17.
// For the sizes used here these bytes never spell TAV 174 bytes from the end or TAG 128 bytes from
// the end.
QByteArray audio(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
}

// A 128-byte ID3v1 tag: TAG, a 30-byte title padded with zero bytes, 94 filler bytes and the genre
// byte 17, so 3 + 30 + 94 + 1 = 128.
QByteArray plainId3v1()
{
    QByteArray tag("TAG");
    tag.append(QByteArray("Old Title").leftJustified(30, '\0'));
    tag.append(QByteArray(94, 'x'));
    tag.append(char(17));
    return tag; // 128 bytes
}

// Fills the text fields to their full width or beyond. FID is exactly 12 characters for its
// 12-byte slot, and the title is longer than the 30 bytes ID3v1 allows, so the write must cut it.
TagRecord sampleRecord()
{
    TagRecord tag;
    TagRecord::setText(tag.Note, QStringLiteral("4"));
    TagRecord::setText(tag.FID, QStringLiteral("757000000123"));
    TagRecord::setText(tag.BPM, QStringLiteral("128"));
    tag.DTimeMsec = 180000;
    tag.DBit = 192;
    tag.DKhz = 44100;
    tag.Normalize = -3;
    tag.FrameStart = 12;
    tag.FrameStop = 6890;
    TagRecord::setText(tag.Track, QStringLiteral("07"));
    TagRecord::setText(tag.Id3Title, QStringLiteral("Über den Wolken, a title longer than thirty"));
    TagRecord::setText(tag.Id3Artist, QStringLiteral("Artist"));
    TagRecord::setText(tag.Id3Year, QStringLiteral("1999"));
    tag.Id3Genre = 17;
    return tag;
}

class TagRecordTest : public ::testing::Test {
protected:
    // Each test gets an empty data folder and its own journal folder, so nothing left by an
    // earlier test can be taken for this one's leftovers.
    void SetUp() override
    {
        folder = test::freshDir(QStringLiteral("tagrecord"));
        safewrite::setJournalFolder(test::freshDir(QStringLiteral("journal")));
    }
    // Clears the write seam even when an ASSERT left the kill test in the middle of its loop, so
    // later tests write without interference.
    void TearDown() override { safewrite::setWriteSeam(nullptr); }
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + u'/' + name;
        writeAll(path, bytes);
        return path;
    }
    QString folder;
};

// Checks the 174-byte record field by field from its start. Numbers are stored little-endian, so
// 180000 = 0x0002BF20 is stored as 20 bf 02 00. The ID3v1 tag fills the last 128 bytes from offset
// 46: title at 49, artist at 79, album at 109, year at 139 and the genre byte at 173.
TEST_F(TagRecordTest, RecordBytesAtTheirOffsets)
{
    TagRecord tag = sampleRecord();
    const QString path = file(QStringLiteral("a.mp3"), audio(1000));
    ASSERT_TRUE(WriteTagRecord(path, tag));
    const QByteArray r = readAll(path).right(TagRecord::kSize);
    EXPECT_EQ(r.mid(0, 3), "TAV");
    EXPECT_EQ(r.mid(3, 1), "4");
    EXPECT_EQ(r.mid(4, 12), "757000000123");
    EXPECT_EQ(r.mid(16, 3), "128");
    EXPECT_EQ(r.mid(19, 4), QByteArray::fromHex("20bf0200")); // 180000
    EXPECT_EQ(r.mid(27, 4), QByteArray::fromHex("44ac0000")); // 44100
    EXPECT_EQ(r[31], '\0');
    EXPECT_EQ(r.mid(32, 2), QByteArray::fromHex("2c01"));     // 300
    EXPECT_EQ(r.mid(34, 2), QByteArray::fromHex("fdff"));     // -3
    EXPECT_EQ(r.mid(40, 4), QByteArray::fromHex("ea1a0000")); // 6890
    EXPECT_EQ(r.mid(44, 2), "07");
    EXPECT_EQ(r.mid(46, 3), "TAG");
    // The title is cut to 30 bytes with one byte per character, so the leading non-ASCII letter
    // takes a single byte and the text stops at longe.
    EXPECT_EQ(r.mid(49, 30), QByteArray("\xDC"
                                        "ber den Wolken, a title longe"));
    // The artist is padded with spaces to its 30 bytes, unlike the zero padding of the album
    // below.
    EXPECT_EQ(r.mid(79, 30), QByteArray("Artist").leftJustified(30, ' '));
    EXPECT_EQ(r.mid(109, 30), QByteArray(30, '\0')); // never filled
    EXPECT_EQ(r.mid(139, 4), "1999");
    EXPECT_EQ(quint8(r[173]), 17);
    // WriteTagRecord takes the record by reference and stamps the block version and product marker
    // into it, so the caller's copy matches the bytes written.
    EXPECT_EQ(tag.BlockVersion, 300);
    EXPECT_EQ(QByteArray(tag.ProductMarker, 3), "TAV");
}

// Each case shows how the existing tail is treated. No tag means the record is appended (1000 +
// 174 = 1174), and a plain ID3v1 tag is overwritten by the record (872 + 174 = 1046). An old
// record is replaced where it stands: the length stays 1000 and the first 826 bytes are kept.
TEST_F(TagRecordTest, PlacementByWhatTheFileEndsWith)
{
    QByteArray damaged = audio(1000);
    TagRecord old = sampleRecord();
    QByteArray oldRecord = old.toBytes();
    // The damaged record keeps its TAV marker but has its inner TAG marker broken, and the case
    // still expects it to be replaced in place.
    oldRecord.replace(0, 3, "TAV");
    oldRecord.replace(46, 3, "T?G");
    damaged.replace(1000 - 174, 174, oldRecord);
    struct Case {
        const char *name;
        QByteArray content;
        qint64 length;     // after the write
        qint64 keptPrefix; // bytes that stay as they were
    };
    // A file of exactly 174 bytes holds no record, so it grows to 348 rather than being taken for
    // one.
    const Case cases[] = {
        {"plain", audio(1000), 1174, 1000},
        {"id3v1", audio(872) + plainId3v1(), 1046, 872},
        {"damaged", damaged, 1000, 826},
        {"exact", audio(174), 348, 174},
    };
    for (const Case &c : cases) {
        TagRecord tag = sampleRecord();
        const QString path = file(QString::fromLatin1(c.name), c.content);
        ASSERT_TRUE(WriteTagRecord(path, tag)) << c.name;
        const QByteArray after = readAll(path);
        EXPECT_EQ(after.size(), c.length) << c.name;
        // Only the bytes before the old tag or record must survive; everything after them belongs
        // to the new record.
        EXPECT_EQ(after.left(c.keptPrefix), c.content.left(c.keptPrefix)) << c.name;
        EXPECT_EQ(after.right(TagRecord::kSize), tag.toBytes()) << c.name;
        // Writing again replaces the record in place: same bytes, same length.
        ASSERT_TRUE(WriteTagRecord(path, tag)) << c.name;
        EXPECT_EQ(readAll(path), after) << c.name;
    }
}

// fromBytes must read back every field toBytes wrote, including the cut title, because writing the
// read-back copy must give the same file byte for byte.
TEST_F(TagRecordTest, ReadBackAndWriteAgainGivesTheSameBytes)
{
    TagRecord tag = sampleRecord();
    const QString path = file(QStringLiteral("round.mp3"), audio(2000));
    ASSERT_TRUE(WriteTagRecord(path, tag));
    const QByteArray first = readAll(path);
    TagRecord back = TagRecord::fromBytes(first.right(TagRecord::kSize));
    EXPECT_EQ(TagRecord::text(back.Id3Artist), QStringLiteral("Artist"));
    EXPECT_EQ(TagRecord::text(back.FID), QStringLiteral("757000000123"));
    EXPECT_EQ(back.FrameStop, 6890);
    ASSERT_TRUE(WriteTagRecord(path, back));
    EXPECT_EQ(readAll(path), first);
}

// A 173-byte file is one byte short of a record and is refused without change. A missing file
// fails with a message.
TEST_F(TagRecordTest, TooShortMissingAndReadOnlyFilesAreNotChanged)
{
    TagRecord tag = sampleRecord();
    QString error;
    const QString shortFile = file(QStringLiteral("short.mp3"), audio(173));
    EXPECT_FALSE(WriteTagRecord(shortFile, tag, &error));
    EXPECT_EQ(readAll(shortFile), audio(173));
    EXPECT_FALSE(WriteTagRecord(folder + QStringLiteral("/none.mp3"), tag, &error));
    EXPECT_FALSE(error.isEmpty());

    const QString locked = file(QStringLiteral("locked.mp3"), audio(1000));
    // Write bits are taken away from all three classes. The checks then expect the error to say
    // read-only and the owner write bit to stay off, so the writer must not make the file writable
    // to do its job.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    error.clear();
    EXPECT_FALSE(WriteTagRecord(locked, tag, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("read-only"))) << error.toStdString();
    EXPECT_EQ(readAll(locked), audio(1000));
    EXPECT_EQ(QFile::permissions(locked) & QFile::WriteOwner, QFile::Permissions());
}

// The nanosecond part 987654321 is checked too, so a time restored only to the second would not
// pass.
TEST_F(TagRecordTest, ModificationTimeKeptToTheNanosecond)
{
    TagRecord tag = sampleRecord();
    const QString path = file(QStringLiteral("dated.mp3"), audio(1000));
    const timespec then{1273593600, 987654321};
    ASSERT_TRUE(shell::setModificationTime(path, then));
    ASSERT_TRUE(WriteTagRecord(path, tag));
    const auto after = shell::modificationTime(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->tv_sec, then.tv_sec);
    EXPECT_EQ(after->tv_nsec, then.tv_nsec);
}

// Runs every combination of seam action, write step and starting tail (none, plain ID3v1, old
// record), each with one name or two hard-linked names.
TEST_F(TagRecordTest, AKillOrAFailureAtAnyStepLeavesTheFileOldOrNewWithItsTime)
{
    using Step = safewrite::SafeFile::Step;
    const QByteArray contents[] = {audio(1000), audio(872) + plainId3v1(),
                                   audio(826) + sampleRecord().toBytes()};
    const timespec then{1273593600, 5};
    int n = 0;
    for (const safewrite::SeamAction action : {safewrite::SeamAction::Kill, safewrite::SeamAction::Fail}) {
        for (const auto &s : test::kWriteSteps) {
            const Step at = s.step;
            for (const QByteArray &content : contents) {
                for (const bool twoNames : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "action " << int(action) << ", " << s.name << ", file "
                                                    << n << (twoNames ? ", two names" : ""));
                    // n grows on each pass, so each combination gets its own file and the
                    // leftovers of one cannot be mistaken for another's.
                    const QString path = file(QStringLiteral("step%1.mp3").arg(n++), content);
                    const QString other = path + QStringLiteral(".second name");
                    // The second name is a hard link, the same file under another name, so an
                    // in-place write must show through it.
                    if (twoNames) {
                        ASSERT_EQ(
                            ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                            0);
                    }
                    // The nanosecond value 5 lets the checks below tell a kept time from one set
                    // afresh by the write.
                    shell::setModificationTime(path, then);
                    TagRecord tag = sampleRecord();
                    bool stopped = false;
                    // The seam is called at each step. It lets every step go on except the chosen
                    // one, where it answers with the action under test and notes that it was
                    // reached.
                    safewrite::setWriteSeam([&](Step step, const QString &) {
                        if (step != at)
                            return safewrite::SeamAction::Go;
                        stopped = true;
                        return action;
                    });
                    QString error;
                    const bool written = WriteTagRecord(path, tag, &error);
                    // Cleared before the checks, so the second write below runs without
                    // interference.
                    safewrite::setWriteSeam(nullptr);
                    // The record is written in place: no new file beside, so
                    // nothing stops at those steps.
                    EXPECT_EQ(stopped, at != Step::Beside && at != Step::Named);
                    // A kill once the record is in the file leaves it there;
                    // a failure before it is placed puts the old bytes back.
                    const bool isNew = !stopped || at == Step::Placed ||
                                       (action == safewrite::SeamAction::Kill && at >= Step::Written);
                    // Only a Fail at Placed still counts as success, matching isNew above, which
                    // says the record is already in the file at that step.
                    EXPECT_EQ(written,
                              !stopped || (at == Step::Placed && action == safewrite::SeamAction::Fail));
                    // A failure always comes with a message, and a success never does.
                    EXPECT_EQ(error.isEmpty(), written);
                    const QByteArray after = readAll(path);
                    if (isNew)
                        EXPECT_EQ(after.right(TagRecord::kSize), tag.toBytes());
                    else
                        EXPECT_EQ(after, content);
                    // Even an interrupted write must leave the nanoseconds set above.
                    EXPECT_EQ(shell::modificationTime(path)->tv_nsec, 5);
                    // Without the second name, readAll of the missing path yields empty bytes.
                    // With it, both names must show the same bytes.
                    EXPECT_EQ(readAll(other), twoNames ? after : QByteArray());

                    // The next write finishes the job and leaves nothing beside.
                    ASSERT_TRUE(WriteTagRecord(path, tag, &error)) << error.toStdString();
                    EXPECT_EQ(readAll(path).right(TagRecord::kSize), tag.toBytes());
                    EXPECT_EQ(shell::modificationTime(path)->tv_nsec, 5);
                    QStringList names{QFileInfo(path).fileName()};
                    if (twoNames)
                        names << QFileInfo(other).fileName();
                    // Every entry in the data folder whose name contains the file's name must be
                    // one of the expected names, so no extra file named after it is left beside
                    // it.
                    EXPECT_EQ(
                        QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QFileInfo(path).fileName()),
                        names);
                }
            }
        }
    }
}

// Writing through a symbolic link changes the file it points to and leaves the link itself a link.
TEST_F(TagRecordTest, ALinkStaysALinkAndAFileWithTwoNamesGetsTheRecordUnderBoth)
{
    const QString real = file(QStringLiteral("real.mp3"), audio(1000));
    const QString link = folder + QStringLiteral("/link.mp3");
    ASSERT_TRUE(QFile::link(real, link));
    TagRecord tag = sampleRecord();
    ASSERT_TRUE(WriteTagRecord(link, tag));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(real).right(TagRecord::kSize), tag.toBytes());

    // A library deduplicated with hard links: every name sees the record.
    const QString shared = file(QStringLiteral("shared.mp3"), audio(1000));
    const QString second = folder + QStringLiteral("/second name.mp3");
    ASSERT_EQ(::link(QFile::encodeName(shared).constData(), QFile::encodeName(second).constData()), 0);
    QString error;
    ASSERT_TRUE(WriteTagRecord(second, tag, &error)) << error.toStdString();
    EXPECT_EQ(readAll(shared), audio(1000) + tag.toBytes());
    EXPECT_EQ(readAll(second), audio(1000) + tag.toBytes());
    // Equal inode numbers show the file was changed in place, not replaced by a new file under one
    // of its names.
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// Sets a user extended attribute first and skips the test where the file system refuses it.
TEST_F(TagRecordTest, ExtendedAttributesAreKept)
{
    const QString path = file(QStringLiteral("noted.mp3"), audio(1000));
    const QByteArray value("checked by the music desk");
    if (::setxattr(QFile::encodeName(path).constData(), "user.tavolier.note", value.constData(),
                   size_t(value.size()), 0) != 0)
        GTEST_SKIP() << "the file system of " << folder.toStdString()
                     << " keeps no user attributes: " << std::strerror(errno);
    TagRecord tag = sampleRecord();
    ASSERT_TRUE(WriteTagRecord(path, tag));
    char read[64] = {};
    const ssize_t n =
        ::getxattr(QFile::encodeName(path).constData(), "user.tavolier.note", read, sizeof read);
    // getxattr returns -1 on failure. Clamping to 0 turns that into an empty value, so the
    // comparison fails instead of building an array of negative size.
    EXPECT_EQ(QByteArray(read, int(qMax<ssize_t>(n, 0))), value);
    EXPECT_EQ(readAll(path).right(TagRecord::kSize), tag.toBytes());
}

// TagLib writes an ID3v2 tag at the start and an ID3v1 tag at the end. After the record is
// written, TagLib must still find both, reading the ID3v1 part from the record's last 128 bytes.
TEST_F(TagRecordTest, Id3v2AtTheStartAndId3v1InsideTheRecordSurvive)
{
    const QString path = folder + QStringLiteral("/tagged.mp3");
    ASSERT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3")), path));
    // The copy is made owner read-write so that both TagLib and WriteTagRecord may change it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    {
        // This TagLib file lives in its own scope, so it is closed before WriteTagRecord touches
        // the file.
        TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
        mp3.ID3v2Tag(true)->setTitle(TagLib::String("Long ID3v2 Title", TagLib::String::UTF8));
        mp3.ID3v1Tag(true)->setTitle("V1 Title");
        // StripNone keeps both tags when saving.
        ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v1 | TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
    }
    TagRecord tag = sampleRecord();
    TagRecord::setText(tag.Id3Title, QStringLiteral("Record Title"));
    ASSERT_TRUE(WriteTagRecord(path, tag));
    TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
    ASSERT_TRUE(mp3.isValid());
    ASSERT_TRUE(mp3.ID3v2Tag());
    EXPECT_EQ(mp3.ID3v2Tag()->title().to8Bit(true), "Long ID3v2 Title");
    ASSERT_TRUE(mp3.ID3v1Tag());
    // The record's ID3v1 title and genre 17 replace the tag TagLib wrote, while the ID3v2 title at
    // the start is left untouched.
    EXPECT_EQ(mp3.ID3v1Tag()->title().to8Bit(true), "Record Title");
    EXPECT_EQ(mp3.ID3v1Tag()->genreNumber(), 17u);
}

} // namespace
} // namespace tvl
