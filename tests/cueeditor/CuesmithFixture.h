#pragma once
// A data folder for the cue editor's tests: provisioned as a start would,
// with a real station database in place of the placeholder, and the
// program's context and settings object on it.
#include "cueeditor/UserMessages.h"
#include "cueeditor/mod_SampleMixer.h"
#include "foundation/ProgramContext.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"

#include <QStringList>

#include <memory>

namespace tvl::test {

// Records the messages a user would have seen.
class RecordedMessages : public UserMessages {
public:
    void showMessage(const QString &text) override { shown << text; }
    QStringList shown;
};

class CuesmithTest : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the settings file.
    void settings(const QByteArray &ini);
    // A stored cue point "Intro" of the track: PlayFromTo, hot key 1.
    void addIntroCuePoint(const QString &fid, qint32 frameFrom, qint32 frameTo);
    QString iniText() const;

    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<FixtureDb> station;
    RecordedMessages messages;
};

} // namespace tvl::test
