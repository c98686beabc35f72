/*
 * Implements the fixture helpers that the beat finder tests share: a track's db_all values, the
 * check of a save's announcements at the station double, a player control whose events the test
 * sends on demand, and a data folder for each test. SetUp checks that the program's data path is
 * the fixture's folder, then builds a new station database there. TearDown drops the station
 * double and the database before the base fixture's own teardown. The settings helpers go through
 * tavolier4.ini in that folder. storedBpm and queuedEdits open a new connection on each call.
 */
#include "tests/beatfinder/BeatFinderFixture.h"

#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace tvl::test {

QString fixtureFile(const QString &name)
{
    return sourcePath(QStringLiteral("tests/fixtures/") + name);
}

QVariantMap trackAt(const QString &path, const QVariantMap &more)
{
    const QFileInfo file(path);
    // Path is the folder with a trailing slash and DName the bare file name, so "/d/a.mp3" gives
    // "/d/" and "a.mp3".
    QVariantMap values{{QStringLiteral("Path"), file.absolutePath() + QLatin1Char('/')},
                       {QStringLiteral("DName"), file.fileName()}};
    // Keys in more replace the ones above, and they also add columns such as FID or BPM.
    values.insert(more);
    return values;
}

void expectAnnouncements(StationDouble &station, qint32 tempo, qint32 entry, const QString &fid)
{
    // Waits for three messages over all receivers, then requires exactly three: two to the library
    // (1069 with tempo and entry, then 3078 with the FID) and one 1069 to the player.
    ASSERT_TRUE(station.waitForMessages(3));
    EXPECT_EQ(station.received().size(), 3);
    EXPECT_EQ(station.received(StationRole::Library),
              (QList<ReceivedMessage>{{StationRole::Library, false, 1069, tempo, entry, {}},
                                      {StationRole::Library, true, 3078, tempo, 0, fid}}));
    EXPECT_EQ(station.received(StationRole::Player),
              (QList<ReceivedMessage>{{StationRole::Player, false, 1069, tempo, entry, {}}}));
}

bool FakePlayer::OpenFile(const QString &path)
{
    opened = path;
    // Status 106 is posted through a zero timer, so it arrives only after OpenFile has returned
    // and the event loop runs; a file that cannot be opened gets no event at all.
    if (openable)
        QTimer::singleShot(0, this, [this] { emit StatusEvent(106, QString(), 0); });
    return openable;
}

void FakePlayer::EnumDevices()
{
    // Each device name is sent with its index as the third argument; SelectDevice later records
    // that index.
    for (int i = 0; i < devices.size(); ++i)
        emit StatusEvent(138, devices[i], i);
}

void FakePlayer::report(const QList<int> &estimates, int finish)
{
    for (int value : estimates)
        emit TempoEvent(143, QString(), value);
    // The finishing code carries the count of estimates sent, so report({12840, 12850}) sends two
    // 143 events and then 144 with 2.
    emit TempoEvent(finish, QString(), estimates.size());
}

void BeatFinderTest::SetUp()
{
    DataFolderTest::SetUp();
    ASSERT_EQ(GetDataPath(), dataDir);
    // Removing any earlier file means the database holds only the tracks this test adds.
    QFile::remove(dataDir + QStringLiteral("/tavolier.mdb"));
    db = std::make_unique<FixtureDb>(dataDir + QStringLiteral("/tavolier.mdb"));
}

void BeatFinderTest::TearDown()
{
    // The station double goes first, while the database and folder it was started on still exist.
    station.reset();
    db.reset();
    DataFolderTest::TearDown();
}

QString BeatFinderTest::addTrack(const QString &path, const QVariantMap &more)
{
    return db->addTrack(QStringLiteral("Interpret"), QFileInfo(path).completeBaseName(), trackAt(path, more));
}

void BeatFinderTest::startStation()
{
    station = std::make_unique<StationDouble>(dataDir);
    ASSERT_TRUE(station->isPublished());
}

QString BeatFinderTest::iniValue(const QString &section, const QString &key) const
{
    // "<missing>" lets a test tell a key that was never written from one written empty.
    return ini::GetPrivateProfileString(section, key, QStringLiteral("<missing>"),
                                        dataDir + QStringLiteral("/tavolier4.ini"));
}

void BeatFinderTest::setIniValue(const QString &section, const QString &key, const QString &value) const
{
    ini::WritePrivateProfileString(section, key, value, dataDir + QStringLiteral("/tavolier4.ini"));
}

QString BeatFinderTest::storedBpm(const QString &fid) const
{
    jet::Database conn = db->open();
    jet::Recordset rs = conn.OpenRecordset(QStringLiteral("select BPM from db_all where fid = ?"), {fid});
    // No row and a null BPM both come back as an empty string.
    return rs.Eof() || rs.Fields(0).IsNull() ? QString() : rs.Fields(0).AsText();
}

int BeatFinderTest::queuedEdits(const QString &fid) const
{
    jet::Database conn = db->open();
    jet::Recordset rs =
        conn.OpenRecordset(QStringLiteral("select count(*) from db_edit where fid = ?"), {fid});
    // count(*) always yields one row, so Eof needs no check here.
    return int(rs.Fields(0).AsLong());
}

} // namespace tvl::test
