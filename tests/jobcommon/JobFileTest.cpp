/*
 * Tests JobFile, the job registry that JobFile(dir) reads from and writes to "Taskherald.ini" in
 * that folder, along with jobStartNumber, which turns start arguments into a number. Registration
 * must keep a user's JobOption and must order sections by their first write. Values that fit no
 * number must fall back to the caller's default. The file must be read again on each call, so
 * another program's rewrite is seen. Numeric text is rounded, with halves going to the even
 * number.
 */
#include "jobcommon/JobFile.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tvl;

namespace {

// ASSERT_TRUE inside a void helper returns only from the helper, so a failed open is reported and
// the caller goes on with the file unwritten.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// An unopenable file gives an empty array, so each indexOf below returns -1 and the order checks
// fail instead of crashing.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(JobFile, RegistrationWritesInOrderAndKeepsTheUsersOption)
{
    const QString dir = test::freshDir();
    JobFile jobs(dir);
    // Both values are written before the job registers. JobOption is not in the registration list
    // and survives. JobActive is in it and becomes 1. Because JobOption was written first, its
    // section heads the file.
    jobs.write(jobfile::JobOption, "Diskwaker", "/srv/a, /srv/b");
    jobs.write(jobfile::JobActive, "Diskwaker", "0");
    jobs.registerJob("Diskwaker", {{jobfile::JobName, "2"},
                                   {jobfile::JobExeName, "Diskwaker.exe"},
                                   {jobfile::JobIntervall, "5"},
                                   {jobfile::JobActive, "1"},
                                   {jobfile::isJobOption, "1"}});
    jobs.registerJob("Vaultpacker", {{jobfile::JobName, "99"}, {jobfile::JobExeName, "Vaultpacker.exe"}});

    EXPECT_EQ(jobs.text(jobfile::JobExeName, "Diskwaker"), "Diskwaker.exe");
    EXPECT_EQ(jobs.number(jobfile::JobActive, "Diskwaker", 1), 1);
    EXPECT_EQ(jobs.text(jobfile::JobOption, "Diskwaker"), "/srv/a, /srv/b");
    EXPECT_EQ(jobs.jobNameLines(), (QStringList{"Diskwaker=2", "Vaultpacker=99"}));
    // Sections appear in the order the first registration wrote them.
    const QByteArray text = readText(jobs.path());
    EXPECT_LT(text.indexOf("[JobOption]"), text.indexOf("[JobName]"));
    EXPECT_LT(text.indexOf("[JobName]"), text.indexOf("[JobExeName]"));
    EXPECT_LT(text.indexOf("[JobExeName]"), text.indexOf("[JobIntervall]"));
}

TEST(JobFile, DefaultsAndSpecialValues)
{
    const QString dir = test::freshDir();
    // Only a missing key gets the default 5. An empty value or a word reads as 0, and "2.5" reads
    // as 2.
    QByteArray file = "[JobIntervall]\nZero=0\nOneShot=-1\nEmpty=\nWord=abc\nHalf=2.5\n";
    // Numbers no job number takes: the default, and never an error that
    // would stop the scheduler or a job.
    const QStringList misfits = test::kTooLarge + QStringList{"-2", "-40000.5"};
    // Each misfit goes under its own key, Misfit0, Misfit1 and so on, in the same section, so one
    // loop below can check every one against the default.
    for (qsizetype i = 0; i < misfits.size(); ++i)
        file += "Misfit" + QByteArray::number(i) + "=" + misfits[i].toUtf8() + "\n";
    writeText(dir + "/Taskherald.ini", file + "[JobDesc]\nEmpty=\n");
    JobFile jobs(dir);
    struct Case {
        QString key;
        qint32 expected;
    };
    QList<Case> cases{{"Missing", 5}, {"Zero", 0}, {"OneShot", -1}, {"Empty", 0}, {"Word", 0}, {"Half", 2}};
    for (qsizetype i = 0; i < misfits.size(); ++i)
        cases.append({"Misfit" + QString::number(i), 5});
    for (const Case &c : cases)
        EXPECT_EQ(jobs.number(jobfile::JobIntervall, c.key, 5), c.expected) << c.key.toStdString();
    // A switch: the number as it is read, so only the value that means on
    // is on; one that fits no number is off, a missing key the default.
    for (const Case &c :
         QList<Case>{{"Missing", 1}, {"OneShot", -1}, {"Word", 0}, {"Half", 2}, {"Misfit0", 0}})
        EXPECT_EQ(jobs.switchValue(jobfile::JobIntervall, c.key, 1), c.expected) << c.key.toStdString();
    EXPECT_EQ(jobs.text(jobfile::JobDesc, "Empty"), "");
    EXPECT_EQ(jobs.text(jobfile::JobDesc, "Missing"), "");
    EXPECT_TRUE(jobs.jobNameLines().isEmpty());
}

TEST(JobFile, SeesChangesMadeByAnotherProgram)
{
    const QString dir = test::freshDir();
    JobFile jobs(dir);
    jobs.registerJob("Branchsync", {{jobfile::JobName, "3"}, {jobfile::JobActive, "1"}});
    EXPECT_EQ(jobs.number(jobfile::JobActive, "Branchsync", 1), 1);
    // Another program (here: a plain rewrite of the file) switches the job off.
    writeText(jobs.path(), "[JobName]\r\nBranchsync=3\r\nRollwarden=1\r\n[JobActive]\r\nBranchsync=0\r\n");
    EXPECT_EQ(jobs.number(jobfile::JobActive, "Branchsync", 1), 0);
    EXPECT_EQ(jobs.jobNameLines(), (QStringList{"Branchsync=3", "Rollwarden=1"}));
}

TEST(JobStartNumber, LeadingNumberRounded)
{
    struct Case {
        QStringList args;
        qint32 expected;
    };
    // Worked cases: "128.5" gives 128 and "129.5" gives 130, so halves go to the even number. The
    // leading space in " 12345" is accepted. Only the first argument counts ("77x", "9" gives 77).
    // "1e20" fits no qint32 and gives 0.
    const QList<Case> cases{{{}, 0},      {{"0"}, 0},       {{"abc"}, 0},     {{" 12345"}, 12345},
                            {{"1"}, 1},   {{"128.5"}, 128}, {{"129.5"}, 130}, {{"77x", "9"}, 77},
                            {{"1e20"}, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(jobStartNumber(c.args), c.expected) << c.args.join(',').toStdString();
}
