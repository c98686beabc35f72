// Intake as a user meets it: the program run offscreen on a folder of
// generated files, and the import window rendered with fixture data.
#include "foundation/ProgramContext.h"
#include "importer/IntakeSession.h"
#include "importer/IntakeTexts.h"
#include "importer/ReadFilesController.h"
#include "importer/WidgetDialogs.h"
#include "importer/frmReadFiles.h"
#include "platform/jet/Database.h"
#include "tests/importer/IntakeFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

class IntakeProgramTest : public DataFolderTest {};

TEST_F(IntakeProgramTest, ImportsAFolderIntoTheLibraryAndStartsBranchsync)
{
    // The program folder: Intake, the station database template and a
    // recorder standing in for Branchsync.
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/Intake"), programDir + QStringLiteral("/Intake")));
    // QFile::copy does not overwrite an existing file, so any template already in the program
    // folder is removed first.
    QFile::remove(programDir + QStringLiteral("/tavolier.mdb"));
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/tavolier.mdb"),
                            programDir + QStringLiteral("/tavolier.mdb")));
    {
        // The recorder appends its arguments as one line to branchsync.calls beside itself, so the
        // test can later see how Intake started it. The block closes the QFile, so the script is
        // written out before it is made executable.
        QFile script(programDir + QStringLiteral("/Branchsync"));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/branchsync.calls\"\n");
    }
    // Without the owner's execute bit the recorder could not be started as a program.
    QFile::setPermissions(programDir + QStringLiteral("/Branchsync"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Five files in a subfolder, each made with both tag kinds, plus one loose file at the top
    // made with V2. The scan must reach the nested folder, and six rows are expected.
    const QString music = freshDir(QStringLiteral("music"));
    for (int i = 0; i < 5; ++i)
        IntakeTestFiles::make(music + QStringLiteral("/Album/%1 - Track.mp3").arg(i), Both,
                              QStringLiteral("Artist %1").arg(i), QStringLiteral("Title %1").arg(i));
    IntakeTestFiles::make(music + QStringLiteral("/loose.mp3"), V2, QStringLiteral("Loose"),
                          QStringLiteral("Song"));

    // Standard error goes straight to the test's own, so Intake's messages show in the test log.
    QProcess intake;
    intake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    intake.start(programDir + QStringLiteral("/Intake"), {music});
    // waitForFinished returns false after 60 s, and the assertion then stops the test.
    ASSERT_TRUE(intake.waitForFinished(60000));
    EXPECT_EQ(intake.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(intake.exitCode(), 0);

    // Rows are read from the database in the data folder, not from the template placed in the
    // program folder.
    jet::Database db(dataDir + QStringLiteral("/tavolier.mdb"));
    jet::Recordset rs = db.OpenRecordset(
        QStringLiteral("select interpret, titel, path, dname from db_all order by interpret"));
    QStringList rows;
    // Each row is interpret|titel|path with dname appended without a separator, so the two join
    // into the full file path. Ordering by interpret puts "Artist 0" first and "Loose" sixth.
    for (; !rs.Eof(); rs.MoveNext())
        rows << rs.Fields(0).Value().toString() + u'|' + rs.Fields(1).Value().toString() + u'|' +
                    rs.Fields(2).Value().toString() + rs.Fields(3).Value().toString();
    ASSERT_EQ(rows.size(), 6) << rows.join(u'\n').toStdString();
    EXPECT_EQ(rows[0], QStringLiteral("Artist 0|Title 0|") + music + QStringLiteral("/Album/0 - Track.mp3"));
    EXPECT_EQ(rows[5], QStringLiteral("Loose|Song|") + music + QStringLiteral("/loose.mp3"));
    // An empty temp_mp3import shows the staged rows were taken in and the staging cleared.
    jet::Recordset staged = db.OpenRecordset(QStringLiteral("select count(*) from temp_mp3import"));
    EXPECT_EQ(staged.Fields(0).Value().toInt(), 0);
    db.Close();

    QFile calls(programDir + QStringLiteral("/branchsync.calls"));
    // The recorder may still be writing after Intake has ended, so the test polls for its file for
    // up to 5 s.
    ASSERT_TRUE(waitUntil([&] { return calls.exists(); }, 5000));
    calls.open(QIODevice::ReadOnly);
    EXPECT_EQ(calls.readAll().trimmed(), "1");

    // Nothing to do: 0 or nothing at all.
    for (const QStringList &arguments : {QStringList{QStringLiteral("0")}, QStringList{}}) {
        // Both "0" and no argument at all must end within 10 s with exit code 0.
        QProcess quick;
        quick.start(programDir + QStringLiteral("/Intake"), arguments);
        ASSERT_TRUE(quick.waitForFinished(10000));
        EXPECT_EQ(quick.exitCode(), 0);
    }
}

// A run killed after staging its files leaves their rows for the next run,
// which asks whether to take them in first. Started without a screen (as a
// scheduled run without a display is), nobody can answer: the question is
// said on standard error and takes its box's default answer, so the run
// takes the earlier rows in and ends, rather than waiting for good.
TEST_F(IntakeProgramTest, WithoutAScreenAQuestionTakesItsDefaultAnswerAndTheRunEnds)
{
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/Intake"), programDir + QStringLiteral("/Intake")));
    QFile::remove(programDir + QStringLiteral("/tavolier.mdb"));
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/tavolier.mdb"),
                            programDir + QStringLiteral("/tavolier.mdb")));
    // Three files, to be staged by the earlier run and then counted in both tables.
    const QString music = freshDir(QStringLiteral("music"));
    for (int i = 0; i < 3; ++i)
        IntakeTestFiles::make(music + QStringLiteral("/%1 - Track.mp3").arg(i), Both,
                              QStringLiteral("Artist %1").arg(i), QStringLiteral("Title %1").arg(i));
    {
        // The earlier run: staged, never committed.
        ProgramContext context;
        // The earlier run happens in this process. load, activate and one timer1Tick start the
        // scan, and the wait lasts until scanning() turns false. The block then ends without a
        // commit, so all three rows stay staged.
        registerIntakeTexts(context);
        IntakeSession session = makeIntakeSession(context, music);
        ScriptedDialogs dialogs;
        ReadFilesController controller(context, session, dialogs, {});
        controller.load();
        controller.activate();
        controller.timer1Tick();
        ASSERT_TRUE(waitUntil([&] { return !controller.scanning(); }, 30000));
        ASSERT_EQ(session.StagedCount, 3);
    }
    // Each count opens and closes the data folder's database, so it sees the file as it is at that
    // moment, including after the child run.
    const auto count = [&](const char *table) {
        jet::Database db(dataDir + QStringLiteral("/tavolier.mdb"));
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("select count(*) from ") + QLatin1String(table));
        const int n = rs.Fields(0).Value().toInt();
        rs.Close();
        db.Close();
        return n;
    };
    // Precondition for the later run: exactly the three earlier rows wait in staging.
    ASSERT_EQ(count("temp_mp3import"), 3);

    QProcess intake;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform gives Intake no screen, so no user can answer its question.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    intake.setProcessEnvironment(env);
    intake.start(programDir + QStringLiteral("/Intake"), {music});
    const bool ended = intake.waitForFinished(20000);
    // A run that hangs is killed here, so no process outlives the test; the assertion below
    // records the failure.
    if (!ended) {
        intake.kill();
        intake.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "Intake waits for an answer nobody can give";
    EXPECT_EQ(intake.exitCode(), 0);
    // The question was written to standard error with the "Intake: " prefix.
    EXPECT_TRUE(QString::fromUtf8(intake.readAllStandardError()).contains(QStringLiteral("Intake: ")));
    // The default answer took the earlier rows in: staging is empty and db_all holds exactly 3.
    EXPECT_EQ(count("temp_mp3import"), 0);
    EXPECT_EQ(count("db_all"), 3);
}

TEST_F(IntakeProgramTest, ImportWindowScreenshot)
{
    ProgramContext context;
    registerIntakeTexts(context);
    IntakeSession session = makeIntakeSession(context, QStringLiteral("/srv/music"));
    session.ImportMode = 9; // no start timer: the window waits as shown
    WidgetDialogs dialogs(context);
    ReadFilesController controller(context, session, dialogs, {});
    frmReadFiles window(context, controller);
    // The counters are set directly. refreshDisplay copies them into TextNeu and TextTotal, which
    // are checked below.
    controller.FilesNew = 12;
    controller.FilesTotal = 40;
    controller.CurrentFolder = QStringLiteral("/srv/music/Die Ärzte/Die Bestie in Menschengestalt/");
    controller.CurrentFileName = QStringLiteral("05 - Westerland.mp3");
    window.refreshDisplay();
    window.chDateiVerschoben->setChecked(true);
    window.show();
    EXPECT_EQ(window.TextNeu->text(), QStringLiteral("12"));
    EXPECT_EQ(window.TextTotal->text(), QStringLiteral("40"));
    EXPECT_FALSE(window.ID3Frame->isVisible());
    // Only visible direct children of the window are checked; each must lie wholly inside the
    // window's rect.
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (w->isVisible() && w->parentWidget() == &window) {
            EXPECT_TRUE(window.rect().contains(w->geometry())) << w->objectName().toStdString();
        }
    }
    // The folder is made first, because save fails when the folder is missing.
    QDir().mkpath(QStringLiteral(TVL_SCREENSHOT_DIR));
    ASSERT_TRUE(window.grab().save(QStringLiteral(TVL_SCREENSHOT_DIR "/Intake.png")));
    window.hide();
}

} // namespace
} // namespace tvl::test
