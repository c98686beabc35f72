/*
 * Sets up and tears down the cue editor's test data folder. SetUp builds the ProgramContext,
 * checks that it resolved the fixture's data folder, then puts a new FixtureDb station in place.
 * TearDown clears the image lookup hook and drops the context before the base class tears down.
 */
#include "tests/cueeditor/CuesmithFixture.h"

#include "cueeditor/cls_LoadImage.h"
#include "platform/vbrt/Codec.h"

#include <QFile>

namespace tvl::test {

void CuesmithTest::SetUp()
{
    DataFolderTest::SetUp();
    context = std::make_unique<ProgramContext>();
    ASSERT_EQ(context->dataPath(), dataDir);
    // Removing the file first makes FixtureDb build a fresh database instead of opening the
    // provisioned one.
    QFile::remove(dataDir + "/tavolier.mdb");
    station = std::make_unique<FixtureDb>(dataDir + "/tavolier.mdb");
}

void CuesmithTest::TearDown()
{
    cls_LoadImage::setLookupFaultHook(nullptr);
    context.reset();
    DataFolderTest::TearDown();
}

void CuesmithTest::settings(const QByteArray &ini)
{
    writeFile(dataDir + "/tavolier4.ini", ini);
}

void CuesmithTest::addIntroCuePoint(const QString &fid, qint32 frameFrom, qint32 frameTo)
{
    station->insert("mp3_trigger", {{"FID", fid},
                                    {"FrameFrom", frameFrom},
                                    {"FrameTo", frameTo},
                                    {"Loops", 0},
                                    {"Description", "Intro"},
                                    {"CuePointTyp", 5},
                                    {"KeyId", 1},
                                    {"Volume", 0}});
}

QString CuesmithTest::iniText() const
{
    return vbrt::decodeText(readFile(dataDir + "/tavolier4.ini"));
}

} // namespace tvl::test
