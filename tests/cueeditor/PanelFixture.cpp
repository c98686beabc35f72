/*
 * Gives panel tests a settings module whose Main must succeed, a bus whose message names collect
 * in busNames, and helpers that copy fixture tracks into the music folder, build hand-over
 * records, make panels with sized views, hand over and wait for the picture, and count cached
 * picture rows.
 */
#include "tests/cueeditor/PanelFixture.h"

#include "platform/jet/Jet.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

namespace tvl::test {

void PanelTest::SetUp()
{
    CuesmithTest::SetUp();
    settingsModule = std::make_unique<mod_SampleMixer>(*context);
    ASSERT_TRUE(settingsModule->Main(messages));
    // A direct connection puts each name in busNames before the emitting call returns, so tests
    // check it right after a command.
    QObject::connect(
        &bus, &TVLMessageBus::Message, &bus, [this](TVLMessage &m) { busNames << m.MessageName; },
        Qt::DirectConnection);
}

void PanelTest::TearDown()
{
    // The module was built on the base fixture's context, so it goes first.
    settingsModule.reset();
    CuesmithTest::TearDown();
}

QString PanelTest::track(const QString &fixture, const QString &name)
{
    const QString folder = dataDir + "/Musik";
    QDir().mkpath(folder);
    const QString target = folder + "/" + (name.isEmpty() ? fixture : name);
    // QFile::copy does not overwrite, so a stale copy is removed first.
    QFile::remove(target);
    QFile::copy(sourcePath("tests/fixtures/" + fixture), target);
    return target;
}

CuesmithInterface PanelTest::record(const QString &file, const QString &fid, qint32 start, qint32 stop)
{
    CuesmithInterface r;
    r.sFileName = file;
    r.sDatei = file;
    r.sPath = QFileInfo(file).absolutePath() + "/";
    r.sFID = fid;
    r.lPlID = -1;
    r.lStartFrame = start;
    r.lStopFrame = stop;
    r.sInterpret = "Fixture";
    r.sTitel = QFileInfo(file).completeBaseName();
    return r;
}

std::unique_ptr<SamplePanelModel> PanelTest::makePanel()
{
    auto panel = std::make_unique<SamplePanelModel>(*settingsModule, bus, skin);
    panel->ViewSample1().resize(600, 150);
    panel->ViewSample2().resize(600, 50);
    return panel;
}

bool PanelTest::handOver(SamplePanelModel &panel, CuesmithInterface &r, int timeoutMs)
{
    // The spy is attached before the hand-over so a picture shown during SetCuesmithInterface
    // still counts.
    QSignalSpy shown(&panel, &SamplePanelModel::imageShown);
    panel.SetCuesmithInterface(r);
    return waitUntil([&] { return shown.count() > 0; }, timeoutMs);
}

int PanelTest::imageRows(const QString &fid)
{
    jet::Database d(dataDir + "/cueimage.mdb");
    return int(d.OpenRecordset("select count(*) from db_image where fid = ?", {fid}).Fields(0).AsLong());
}

} // namespace tvl::test
