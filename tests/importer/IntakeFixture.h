#pragma once
// A data folder with a fixture station database, generated MP3 files and
// dialogs a test answers, for driving Intake's logic without windows.
#include "foundation/ProgramContext.h"
#include "importer/ImporterDialogs.h"
#include "importer/IntakeSession.h"
#include "importer/ReadFilesController.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"

#include <QList>
#include <QStringList>
#include <memory>

namespace tvl::test {

// Answers every question from a list (Nein when it runs out) and records it.
class ScriptedDialogs : public ImporterDialogs {
public:
    QList<int> answers;
    QStringList folders; // answers of the folder picker
    QStringList asked;   // title + "|" + text of every question
    int ShowMessageBox(const QString &text, int buttons, const QString &title, const QString &) override
    {
        asked << title + u'|' + text;
        if (answers.isEmpty())
            return buttons == 4 ? Nein : Ok;
        return answers.takeFirst();
    }
    QString PickFolder(const QString &, const QString &, bool) override
    {
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
};

// Asserts the print zones of an error log line: the moment from column 1,
// the path from the first zone start after it (zones are 14 columns wide),
// whatever the locale's date looks like.
void expectPathInItsZone(const QByteArray &line, const QByteArray &path);

enum TagKinds { NoTags = 0, V1 = 1, V2 = 2, Both = 3 };

struct IntakeTestFiles {
    // An MP3 made from a fixture, with the tags asked for.
    static QString make(const QString &path, int tags, const QString &artist, const QString &title,
                        const QString &fixture = QStringLiteral("cbr44.mp3"));
    // Adds a small JPEG front cover to the file's ID3v2 tag.
    static QString withCover(const QString &path);
};

class IntakeTest : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static QString makeMp3(const QString &path, int tags, const QString &artist, const QString &title,
                           const QString &fixture = QStringLiteral("cbr44.mp3"))
    {
        return IntakeTestFiles::make(path, tags, artist, title, fixture);
    }
    // A scan of the mode (5: the command line's folder) run to its end,
    // whose close commits the staged rows into the library.
    std::unique_ptr<ReadFilesController> scanToEnd(int mode);
    // A recorder in the program folder that stands in for Branchsync.
    QString installBranchsyncRecorder();
    QStringList branchsyncCalls() const;
    QVariantList column(const QString &sql) const;
    int count(const QString &sql) const;

    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<FixtureDb> db;
    ScriptedDialogs dialogs;
    IntakeSession session;
    QString music;
};

} // namespace tvl::test
