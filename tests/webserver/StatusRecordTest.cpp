/*
 * Checks that TvlCurrentStatus reads and writes the player's fixed-size status record at set byte
 * offsets. Texts are blank-padded Windows-1252 that Load decodes and trims, numbers are
 * little-endian, and the stored talkover sits two above the field's value. Each test builds bytes
 * with record(), writes them at status.filePath() in a fresh folder, calls Load or Save, and
 * compares fields or raw bytes. Missing files, files shorter than a record and named pipes must
 * leave fields as they were, and no call may block.
 */
#include "webserver/TvlCurrentStatus.h"

#include "tests/support/TestEnv.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using tvl::TvlCurrentStatus;

namespace {

// A record as the player writes it: blank-padded Windows-1252 texts and
// little-endian numbers.
QByteArray record(const QByteArray &titel, qint16 talkover, qint32 position = 0)
{
    // Offsets used here: title at 0 (256 bytes, as SaveCutsAndPads shows), Interpret at 256,
    // PlayerPlay at 768, PlayerFID at 778, then the numbers from 848. Every byte not set stays a
    // blank, which is why PlayerFIDNext reads as empty.
    QByteArray r(TvlCurrentStatus::RecordSize, ' ');
    r.replace(0, titel.size(), titel);
    r.replace(256, 6, "Artist");
    r.replace(768, 1, "1");
    r.replace(778, 4, "F123");
    // The talkover is written raw; Load subtracts two, so the 3 of the first test reads as 1.
    qToLittleEndian<qint16>(talkover, r.data() + 848);
    qToLittleEndian<qint32>(position, r.data() + 850);
    qToLittleEndian<qint16>(qint16(42), r.data() + 854);
    qToLittleEndian<qint32>(qint32(-5), r.data() + 856);
    return r;
}

// Gives an empty array when the file cannot be opened, and an empty array never equals a saved
// record.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE only returns from this helper, so after a failed open the calling test runs on and
// fails its later checks.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(StatusRecord, LoadReadsEveryField)
{
    const QString dir = tvl::test::freshDir();
    TvlCurrentStatus status(dir);
    // Load must ignore the bytes after the record. Leading and trailing blanks are trimmed, while
    // 0xE9 and 0x80 decode through Windows-1252.
    writeAll(status.filePath(), record("  Caf\xE9 \x80", 3, 123456) + "tail");
    status.Load();
    EXPECT_EQ(status.Titel, QStringLiteral("Café €"));
    EXPECT_EQ(status.Interpret, QStringLiteral("Artist"));
    EXPECT_EQ(status.PlayerPlay, QStringLiteral("1"));
    EXPECT_EQ(status.PlayerFID, QStringLiteral("F123"));
    EXPECT_TRUE(status.PlayerFIDNext.isEmpty());
    EXPECT_EQ(status.Talkover, 1);
    EXPECT_EQ(status.Position, 123456);
    EXPECT_EQ(status.PercentPosition, 42);
    EXPECT_EQ(status.PositionStopp, -5);

    // Each pair is the stored value and the expected field, with field = stored - 2 computed
    // without 16-bit wraparound, so -32768 reads as -32770.
    for (const auto &[stored, field] : {std::pair{2, 0}, {3, 1}, {0, -2}, {-32768, -32770}}) {
        writeAll(status.filePath(), record("T", qint16(stored)));
        status.Load();
        EXPECT_EQ(status.Talkover, field) << stored;
    }
}

TEST(StatusRecord, LoadAndSaveLeaveTheRecordAsItWas)
{
    const QString dir = tvl::test::freshDir();
    TvlCurrentStatus status(dir);
    // Round trips at both ends of qint16: -32768 loads as -32770 and saves back as -32768, and
    // 32767 loads as 32765 and saves back. Save must therefore add two and narrow exactly.
    for (const qint16 talkover : {qint16(0), qint16(3), qint16(-32768), qint16(32767)}) {
        // The trailing text checks that Save rewrites only the record's bytes and keeps the rest
        // of a longer file.
        const QByteArray original = record("Title \xE4\x9F", talkover, -77) + "rest of a longer file";
        writeAll(status.filePath(), original);
        status.Load();
        status.Save();
        EXPECT_EQ(readAll(status.filePath()), original) << talkover;
    }
}

TEST(StatusRecord, SaveCutsAndPads)
{
    const QString dir = tvl::test::freshDir();
    TvlCurrentStatus status(dir);
    // 300 characters exceed the 256-byte title field and must be cut. A file missing before Save
    // comes out exactly RecordSize long.
    status.Titel = QString(300, QLatin1Char('x'));
    status.PlayerPNID = QStringLiteral("7");
    status.Save();
    const QByteArray saved = readAll(status.filePath());
    ASSERT_EQ(saved.size(), TvlCurrentStatus::RecordSize);
    EXPECT_EQ(saved.left(256), QByteArray(256, 'x'));
    // PlayerPNID occupies ten bytes from 838 and is padded with blanks.
    EXPECT_EQ(saved.mid(838, 10), QByteArray("7         "));
    // Talkover was never set, so its 0 is stored as 0 + 2.
    EXPECT_EQ(qFromLittleEndian<qint16>(saved.constData() + 848), 2);

    TvlCurrentStatus again(dir);
    again.Load();
    EXPECT_EQ(again.Titel, QString(256, QLatin1Char('x')));
    EXPECT_EQ(again.Talkover, 0);
}

TEST(StatusRecord, MissingOrShortFile)
{
    const QString dir = tvl::test::freshDir();
    TvlCurrentStatus status(dir);
    status.Titel = QStringLiteral("before");
    // Loading with no file creates an empty one and changes no field.
    status.Load();
    EXPECT_TRUE(QFile::exists(status.filePath()));
    EXPECT_EQ(QFile(status.filePath()).size(), 0);
    EXPECT_EQ(status.Titel, QStringLiteral("before"));

    // 500 bytes are shorter than a record, so Load leaves every field alone rather than reading
    // part of one.
    writeAll(status.filePath(), record("new", 2).left(500));
    status.Load();
    EXPECT_EQ(status.Titel, QStringLiteral("before"));
}

// A pipe at the record's name (or a link to one) must not hold up the server's
// thread: the record counts as not written yet, and saving writes nothing.
TEST(StatusRecord, APipeAtTheNameIsNeitherWaitedForNorWritten)
{
    // Runs once with the pipe renamed to the record's name and once with a symbolic link at that
    // name pointing to the pipe.
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "link to a pipe" : "pipe");
        const QString dir = tvl::test::freshDir();
        TvlCurrentStatus status(dir);
        const QByteArray fifo = (dir + QStringLiteral("/player.fifo")).toLocal8Bit();
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        if (throughLink)
            ASSERT_EQ(::symlink(fifo.constData(), status.filePath().toLocal8Bit().constData()), 0);
        else
            ASSERT_EQ(::rename(fifo.constData(), status.filePath().toLocal8Bit().constData()), 0);

        status.Titel = QStringLiteral("before");
        std::packaged_task<void()> task([&status] {
            status.Load();
            status.Save();
        });
        std::future<void> done = task.get_future();
        std::thread worker(std::move(task));
        // Ten seconds bounds the wait, since a Load blocked on the pipe would otherwise hang the
        // test for good.
        const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) {
            // Give a blocked open or read what it waits for, so the test ends
            // with its failure.
            const int unblock = ::open(status.filePath().toLocal8Bit().constData(), O_RDWR | O_NONBLOCK);
            const QByteArray blanks(TvlCurrentStatus::RecordSize, ' ');
            while (unblock >= 0 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                (void)::write(unblock, blanks.constData(), size_t(blanks.size()));
            worker.join();
            if (unblock >= 0)
                ::close(unblock);
        } else {
            worker.join();
        }
        EXPECT_TRUE(finished);
        // The pipe yields no record, so the title set before Load survives.
        EXPECT_EQ(status.Titel, QStringLiteral("before"));
    }
}
