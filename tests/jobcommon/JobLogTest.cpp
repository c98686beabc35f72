/*
 * Tests the job log. JobLogLine builds a line from a date head padded to 28 characters, then
 * fields placed at 14-character print zones. WriteJobLog and WriteJobLogLines append CRLF-ended
 * lines to the file at jobLogPath and throw vbrt::Error when it cannot be written. A lost line is
 * also echoed to standard error and sets a process-wide flag, which jobExitStatus turns into
 * status 1 unless the job already has a non-zero status.
 */
#include "jobcommon/GlobalAutosave.h"
#include "platform/vbrt/Error.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tvl;

namespace {

const QDateTime kMoment(QDate(2014, 2, 3), QTime(9, 15, 7));

// leftJustified does not truncate by default, so text of 14 characters or more is kept whole, and
// the next field then starts at the following zone boundary.
QString zone(const QString &text)
{
    return text.leftJustified(14, u' ');
}

} // namespace

TEST(JobLogLine, FieldsStartAtPrintZones)
{
    const QString date = generalDateText(kMoment);
    ASSERT_LT(date.size(), 28);
    // The head spans two print zones (2 × 14 = 28), so the job name starts on a zone boundary
    // whatever the date text's own length.
    const QString head = date.leftJustified(28, u' ');
    struct Case {
        const char *name;
        QString job, action, detail, error;
        qint32 number;
        QString expected;
    };
    // Rules shown by the cases. The error text and number appear only when the number is positive.
    // The number is written with a space on each side and padded to a zone. A field is padded only
    // when something follows it. "ExactlyFourtee" (14 characters) fills its zone, so 14 spaces
    // follow to reach the next boundary. A 20-character name needs 8 spaces to reach 28.
    const QList<Case> cases{
        {"four fields", "Rollwarden", "Save Playlist", "/m/a.m3u", "", 0,
         head + zone("Rollwarden") + zone("Save Playlist") + "/m/a.m3u"},
        {"error text without number is left out", "Diskwaker", "Start", "", "No Option Set", 0,
         head + zone("Diskwaker") + zone("Start")},
        {"negative number is left out", "Job", "Act", "x", "oops", -1,
         head + zone("Job") + zone("Act") + "x"},
        {"number before text", "Job", "Act", "x", "Datei nicht gefunden", 53,
         head + zone("Job") + zone("Act") + zone("x") + zone(" 53 ") + "Datei nicht gefunden"},
        {"long name pushes the next field", "ExactlyFourtee", "Act", "", "", 0,
         head + "ExactlyFourtee" + QString(14, u' ') + zone("Act")},
        {"longer name", "A-very-long-job-name", "Act", "d", "", 0,
         head + "A-very-long-job-name" + QString(8, u' ') + zone("Act") + "d"},
        {"control characters escaped, one event one line", "Rollwarden", "Save Playlist", "Mo\r\nMix",
         "bad\x01", 3,
         head + zone("Rollwarden") + zone("Save Playlist") + zone("Mo\\r\\nMix") + zone(" 3 ") + "bad\\x01"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JobLogLine(kMoment, c.job, c.action, c.detail, c.error, c.number), c.expected) << c.name;
}

TEST(JobLogLine, DateCarriesFullYearAndSeconds)
{
    const QString date = generalDateText(kMoment);
    EXPECT_TRUE(date.contains(QStringLiteral("2014"))) << date.toStdString();
    EXPECT_TRUE(date.endsWith(QStringLiteral(" 09:15:07"))) << date.toStdString();
}

// Two single lines, then two lines in one call, then an empty list that must add nothing: four
// lines in all.
TEST(WriteJobLog, CreatesAndAppendsLines)
{
    const QString dir = test::freshDir();
    WriteJobLog(dir, "Vaultpacker", "Compress DB", "/data/tavolier.mdb", "", 0);
    WriteJobLog(dir, "Vaultpacker", "Mehrer Versuche", "/data/cueimage.mdb", "2", 1);
    // Several lines at once, after those, in their order.
    WriteJobLogLines(dir, "Rollwarden", {QStringLiteral("eins"), QStringLiteral("zwei")});
    WriteJobLogLines(dir, "Rollwarden", {});
    QFile file(jobLogPath(dir));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5); // four lines and the empty rest after the last line end
    EXPECT_TRUE(lines[0].endsWith("Compress DB   /data/tavolier.mdb\r"));
    // The second line's number 1 is printed as " 1 " padded to 14, and its error text "2" follows.
    EXPECT_TRUE(lines[1].endsWith(" 1            2\r"));
    EXPECT_EQ(lines[2], "eins\r");
    EXPECT_EQ(lines[3], "zwei\r");
    EXPECT_TRUE(lines[4].isEmpty());
}

// The folder's parents do not exist and are not created, so the write fails and the error is
// thrown rather than swallowed.
TEST(WriteJobLog, FailureReachesTheCaller)
{
    const QString missing = test::freshDir() + QStringLiteral("/no/such/folder");
    EXPECT_THROW(WriteJobLog(missing, "Job", "Act", "", "", 0), vbrt::Error);
}

// A job that cannot write its log says so on standard error with the line it
// lost, and ends with a non-zero status even where its work went well.
TEST(WriteJobLog, ALostLineGivesTheJobANonZeroStatus)
{
    // The lost flag lives for the whole process; resetting it at the start and again at the end
    // keeps this test from seeing, or leaving behind, another test's lost line.
    resetJobLogLost();
    WriteJobLog(test::freshDir(), "Vaultpacker", "Compress DB", "/data/tavolier.mdb", "", 0);
    EXPECT_FALSE(JobLogLost());
    EXPECT_EQ(jobExitStatus(0), 0);

    const QString missing = test::freshDir() + QStringLiteral("/no/such/folder");
    testing::internal::CaptureStderr();
    EXPECT_THROW(WriteJobLog(missing, "Vaultpacker", "Compress DB", "/data/tavolier.mdb", "", 0),
                 vbrt::Error);
    const std::string said = testing::internal::GetCapturedStderr();
    // The stderr text must name both the log's path and the lost line, down to the zone-padded
    // detail.
    EXPECT_NE(said.find(jobLogPath(missing).toStdString()), std::string::npos) << said;
    EXPECT_NE(said.find("Compress DB   /data/tavolier.mdb"), std::string::npos) << said;
    EXPECT_TRUE(JobLogLost());
    // Once a line is lost, a job that would have ended with 0 ends with 1.
    EXPECT_EQ(jobExitStatus(0), 1);
    // Lines written together are each told.
    testing::internal::CaptureStderr();
    EXPECT_THROW(WriteJobLogLines(missing, "Rollwarden", {QStringLiteral("eins"), QStringLiteral("zwei")}),
                 vbrt::Error);
    const std::string both = testing::internal::GetCapturedStderr();
    EXPECT_NE(both.find("eins"), std::string::npos) << both;
    EXPECT_NE(both.find("zwei"), std::string::npos) << both;
    EXPECT_EQ(jobExitStatus(3), 3); // a failure of its own keeps its number
    resetJobLogLost();
}
