/*
 * Tests the station double, which takes the player, library and jingle-mixer roles, both
 * in-process (StationDouble) and as its own program (StationDoubleProcess). The roles publish
 * message-control and main-window handles in tavolier4.ini in the data folder. The tests read
 * these back, send numeric and text messages through a GXMessage control, check what each role
 * recorded, and have the station send to the suite. Further tests fix the byte layout of the
 * 860-byte status record and of the twelve-line hand-over file that the station writes into the
 * data folder.
 */
#include "foundation/GlobalValues.h"
#include "foundation/Mod_API.h"
#include "platform/gxmessage/GXMessage.h"
#include "platform/ini/Ini.h"
#include "platform/vbrt/Codec.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/StationDoubleProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tvl::test;
using tvl::gxmessage::EndpointKind;
using tvl::gxmessage::endpointKind;
using tvl::gxmessage::GXMessage;

namespace {

// Reads one handle from tavolier4.ini in the given folder; a missing key gives an empty string and
// so 0.
qint32 iniHandle(const QString &dataFolder, const char *section, const char *key)
{
    return tvl::ini::GetPrivateProfileString(QLatin1String(section), QLatin1String(key), QString(),
                                             dataFolder + QStringLiteral("/tavolier4.ini"))
        .toInt();
}

// Where the suite finds each role, and of which kind the endpoint must be.
struct Published {
    StationRole role;
    const char *section;
    const char *key;
    // Says which handle the key must hold: the role's main window (true) or its message control
    // (false).
    bool window;
};
// The player and the library each publish two handles, the jingle mixer only its message control;
// the same table drives the check after the crash at the end of
// ProgramPlaysTheStationAndDiesLikeIt.
const Published published[] = {
    {StationRole::Player, "Message", "Handle.DJ", false},
    {StationRole::Player, "Global", "HandleDJ", true},
    {StationRole::Library, "Message", "Handle.DB", false},
    {StationRole::Library, "Global", "HandleDB", true},
    {StationRole::JingleMixer, "Global", "Jingle.Mixer.Handle", false},
};

// A template so that it serves both StationDouble and StationDoubleProcess, which share
// windowHandle() and messageHandle(). Besides matching the station's own value, each handle must
// resolve to a live endpoint of the right kind.
template <typename Station> void expectPublished(Station &station, const QString &data)
{
    for (const Published &p : published) {
        const qint32 h = iniHandle(data, p.section, p.key);
        SCOPED_TRACE(p.key);
        EXPECT_EQ(h, p.window ? station.windowHandle(p.role) : station.messageHandle(p.role));
        EXPECT_EQ(endpointKind(h), p.window ? EndpointKind::MainWindow : EndpointKind::MessageControl);
    }
}

ReceivedMessage numeric(StationRole role, qint32 m, qint32 a, qint32 b)
{
    // Field order, as PrintTo below prints it: role, isText, message, value1, value2, text.
    // Numeric messages carry no text; texts carry value2 0.
    return {role, false, m, a, b, {}};
}
ReceivedMessage text(StationRole role, qint32 m, qint32 a, const QString &t)
{
    return {role, true, m, a, 0, t};
}

// The suite's side of the conversation: a control and what it received.
struct Suite {
    // The control's signals carry no sender, so every message the suite receives is recorded under
    // StationRole::Player, whichever role sent it; the expected lists below use Player for that
    // reason.
    Suite()
    {
        QObject::connect(&control, &GXMessage::MessageReceived, [this](qint32 m, qint32 a, qint32 b) {
            got << numeric(StationRole::Player, m, a, b);
        });
        QObject::connect(&control, &GXMessage::TextReceived, [this](qint32 m, qint32 a, const QString &t) {
            got << text(StationRole::Player, m, a, t);
        });
    }
    bool waitFor(int count)
    {
        return waitUntil([&] { return got.size() >= count; }, 10000);
    }
    GXMessage control;
    QList<ReceivedMessage> got;
};

} // namespace

namespace tvl::test {
// Gives gtest a readable form for failure messages, such as <role> M 1059 4 0 "".
void PrintTo(const ReceivedMessage &m, std::ostream *os)
{
    *os << roleName(m.role).toStdString() << (m.isText ? " T " : " M ") << m.message << ' ' << m.value1 << ' '
        << m.value2 << " \"" << m.text.toStdString() << '"';
}
} // namespace tvl::test

TEST(StationDouble, InProcessRolesPublishRecordAndSend)
{
    const QString data = freshDir(QStringLiteral("data"));
    StationDouble station(data);
    ASSERT_TRUE(station.isPublished());
    expectPublished(station, data);

    // The suite's side: a command to the player, a text to the library
    // program, a jingle start to the mixer.
    Suite suite;
    GXMessage &out = suite.control;
    // SetTarget changes where the following sends go, so each Send or SendText must come after the
    // SetTarget for its role.
    out.SetTarget(station.messageHandle(StationRole::Player));
    out.Send(1059, 4, 0);
    out.SetTarget(station.messageHandle(StationRole::Library));
    out.SendText(3077, 0, QStringLiteral("Müller – Größte Hits"));
    out.SetTarget(station.messageHandle(StationRole::JingleMixer));
    // value2 carries the suite's own message handle; the mixer's record must show it unchanged.
    out.Send(1062, 3, out.MessageHandle());
    // Waits for three messages over all roles together; the lists are then checked per role
    // because the order of arrival across roles is not fixed.
    ASSERT_TRUE(station.waitForMessages(3));
    // Each role keeps what it received; the three arrive in any order.
    EXPECT_EQ(station.received().size(), 3);
    EXPECT_EQ(station.received(StationRole::Player), QList{numeric(StationRole::Player, 1059, 4, 0)});
    EXPECT_EQ(station.received(StationRole::Library),
              QList{text(StationRole::Library, 3077, 0, QStringLiteral("Müller – Größte Hits"))});
    EXPECT_EQ(station.received(StationRole::JingleMixer),
              QList{numeric(StationRole::JingleMixer, 1062, 3, out.MessageHandle())});

    // And on request the station sends to the suite.
    station.send(StationRole::JingleMixer, out.MessageHandle(), 1063, 0, 0);
    station.sendText(StationRole::Library, out.MessageHandle(), 200, 1, QString());
    // Both land in suite.got, and the list is compared as a whole, so they must arrive in the
    // order they were sent.
    ASSERT_TRUE(suite.waitFor(2));
    EXPECT_EQ(suite.got, (QList<ReceivedMessage>{numeric(StationRole::Player, 1063, 0, 0),
                                                 text(StationRole::Player, 200, 1, QString())}));
}

// The suite reads the published handles through its settings object.
class StationDoubleInDataFolder : public DataFolderTest {};

// Runs the station as its own process in the fixture's data folder; GlobalValues is built only
// after start(), so it reads the handles that were just written.
TEST_F(StationDoubleInDataFolder, SuiteSettingsSeeTheStationsHandles)
{
    StationDoubleProcess station;
    ASSERT_TRUE(station.start(tvl::GetDataPath()));
    tvl::GlobalValues settings;
    EXPECT_EQ(settings.MessageHandleDJ, station.messageHandle(StationRole::Player));
    EXPECT_EQ(settings.HandleDJ, station.windowHandle(StationRole::Player));
    EXPECT_EQ(settings.MessageHandleDB, station.messageHandle(StationRole::Library));
    EXPECT_EQ(settings.HandleDB, station.windowHandle(StationRole::Library));
    // The jingle mixer's handle has no GlobalValues field and is read by section and key. It is
    // also absent from section Message, which must hold exactly the two entries below, in that
    // order.
    EXPECT_EQ(settings.GetKeyValueLong(QStringLiteral("Global"), QStringLiteral("Jingle.Mixer.Handle"), 0),
              station.messageHandle(StationRole::JingleMixer));
    // Section "Message" lists exactly the message controls that take broadcasts.
    EXPECT_EQ(settings.getSection(QStringLiteral("Message")),
              (QStringList{QStringLiteral("Handle.DJ=%1").arg(settings.MessageHandleDJ),
                           QStringLiteral("Handle.DB=%1").arg(settings.MessageHandleDB)}));
}

TEST(StationDouble, ProgramPlaysTheStationAndDiesLikeIt)
{
    const QString data = freshDir(QStringLiteral("data"));
    const QString log = data + QStringLiteral("/received.log");
    StationDoubleProcess station;
    // The third argument names a log file; each received message adds one line, and the check
    // further down counts two.
    ASSERT_TRUE(station.start(data, allStationRoles(), log));
    expectPublished(station, data);

    // A status request makes the player rewrite its status file.
    CurrentStatus status;
    status.Titel = QStringLiteral("Über den Wolken");
    status.PlayerPlay = QStringLiteral("1");
    // The status is handed over before the request, so the rewritten file can be compared with
    // packCurrentStatus(status).
    ASSERT_TRUE(station.setPlayerStatus(status));
    // The name is spelled as the station writes it. Removing the file first means the file checked
    // below can only come from this request.
    const QString statusFile = data + QStringLiteral("/CurrentSatus.tvl");
    ASSERT_TRUE(QFile::remove(statusFile));
    Suite suite;
    GXMessage &out = suite.control;
    out.SetTarget(station.messageHandle(StationRole::Player));
    out.Send(1060, 3, out.MessageHandle());
    out.SendText(3078, 7, QStringLiteral("128 BPM – ä"));
    // Both messages go to the player, so here the order of station.received() is fixed as well.
    ASSERT_TRUE(station.waitForMessages(2));
    const QList<ReceivedMessage> want{numeric(StationRole::Player, 1060, 3, out.MessageHandle()),
                                      text(StationRole::Player, 3078, 7, QStringLiteral("128 BPM – ä"))};
    EXPECT_EQ(station.received(), want);
    QFile file(statusFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), packCurrentStatus(status));
    file.close();

    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(logFile.readAll().count('\n'), 2);

    // Sends on request, from the station's process.
    ASSERT_TRUE(station.send(StationRole::Player, out.MessageHandle(), 1229, 0, 0));
    ASSERT_TRUE(
        station.sendText(StationRole::Library, out.MessageHandle(), 3077, 5, QStringLiteral("Ärzte")));
    // A target of 0 makes send() return false and nothing reaches the suite, so waitFor(2) still
    // sees exactly the two messages above.
    EXPECT_FALSE(station.send(StationRole::Player, 0, 1, 2, 3)); // dropped: no target
    ASSERT_TRUE(suite.waitFor(2));
    EXPECT_EQ(suite.got,
              (QList<ReceivedMessage>{numeric(StationRole::Player, 1229, 0, 0),
                                      text(StationRole::Player, 3077, 5, QStringLiteral("Ärzte"))}));

    // The hand-over file, written by the station's process.
    HandOver handOver;
    handOver.sFID = QStringLiteral("123456789");
    handOver.sTitel = QStringLiteral("Süß");
    // Has the station's process write global.cuesmith into the data folder, byte for byte as
    // packHandOver gives it by default.
    ASSERT_TRUE(station.writeHandOver(handOver));
    QFile hand(data + QStringLiteral("/global.cuesmith"));
    ASSERT_TRUE(hand.open(QIODevice::ReadOnly));
    EXPECT_EQ(hand.readAll(), packHandOver(handOver));

    // A crashed station leaves its handles in the file, but none is live.
    const qint32 player = station.messageHandle(StationRole::Player);
    // The process is killed without a chance to clean up, so the ini file keeps the old numbers.
    station.kill();
    EXPECT_EQ(iniHandle(data, "Message", "Handle.DJ"), player);
    // None of the five stale handles may resolve to an endpoint any more.
    for (const Published &p : published)
        EXPECT_EQ(endpointKind(iniHandle(data, p.section, p.key)), EndpointKind::None) << p.key;
}

TEST(StationDouble, StatusRecordIsPacked860Bytes)
{
    CurrentStatus s;
    // 300 characters, so the 256-byte field must cut it; replacing the first three puts a
    // non-ASCII character at byte 0.
    s.Titel = QString(300, QLatin1Char('x')).replace(0, 3, QStringLiteral("Öl "));
    s.Interpret = QStringLiteral("  Mötley Crüe");
    s.TrackNo = QStringLiteral("07");
    s.PlayerPlay = QStringLiteral("1");
    s.PlayerFID = QStringLiteral("123456789012345678901234"); // longer than its 20 bytes
    s.PlayerFIDNext = QStringLiteral("42");
    s.PlayerPLID = QStringLiteral("17");
    s.PlayerPLIDNext = QStringLiteral("18");
    s.PlayerPNID = QStringLiteral("3");
    s.Talkover = 3;
    s.Position = -1;
    s.PercentPosition = 55;
    s.PositionStopp = 2147483647;
    // Layout in bytes, with no gaps: Titel 0, Interpret 256, TrackNo 512 (256 each); PlayerPlay
    // 768 (10); PlayerFID 778 and PlayerFIDNext 798 (20 each); PlayerPLID 818, PlayerPLIDNext 828
    // and PlayerPNID 838 (10 each); then little-endian Talkover int16 at 848, Position int32 at
    // 850, PercentPosition int16 at 854 and PositionStopp int32 at 856, which ends at 860.
    const QByteArray r = packCurrentStatus(s);
    ASSERT_EQ(r.size(), 860);
    const auto field = [&](int offset, int width) {
        return tvl::vbrt::fromWindows1252(r.mid(offset, width));
    };
    // Text fields are Windows-1252, cut to their width and padded with spaces on the right;
    // leading spaces are kept, as the Interpret check shows.
    EXPECT_EQ(field(0, 256), s.Titel.left(256));
    EXPECT_EQ(quint8(r[0]), 0xD6); // "Ö" in Windows-1252
    EXPECT_EQ(field(256, 256), s.Interpret.leftJustified(256));
    EXPECT_EQ(field(512, 256), QStringLiteral("07").leftJustified(256));
    EXPECT_EQ(field(768, 10), QStringLiteral("1         "));
    // 24 digits in a 20-byte field: only the first 20 remain.
    EXPECT_EQ(field(778, 20), QStringLiteral("12345678901234567890"));
    EXPECT_EQ(field(798, 20), QStringLiteral("42").leftJustified(20));
    EXPECT_EQ(field(818, 10), QStringLiteral("17").leftJustified(10));
    EXPECT_EQ(field(828, 10), QStringLiteral("18").leftJustified(10));
    EXPECT_EQ(field(838, 10), QStringLiteral("3").leftJustified(10));
    EXPECT_EQ(qFromLittleEndian<qint16>(r.constData() + 848), 3);
    // -1 must come out as its two's-complement bytes. The int32 at 850 is not 4-byte aligned, so
    // the record is packed.
    EXPECT_EQ(qFromLittleEndian<qint32>(r.constData() + 850), -1);
    EXPECT_EQ(qFromLittleEndian<qint16>(r.constData() + 854), 55);
    // The largest qint32 checks that no byte of a four-byte value is lost.
    EXPECT_EQ(qFromLittleEndian<qint32>(r.constData() + 856), 2147483647);
}

TEST(StationDouble, HandOverFileHasTwelveCrLfLinesInFileOrder)
{
    HandOver h;
    h.sFID = QStringLiteral("987654321");
    h.sDatei = QStringLiteral(" D:\\Musik\\a, \"b\".mp3");
    h.sFileName = QStringLiteral("/music/a, \"b\".mp3");
    h.lGxMessageHandle = 123456;
    h.lPlID = -1;
    h.lSoundCardId = 2;
    h.lStartFrame = 10;
    h.lStopFrame = 0;
    h.sInterpret = QStringLiteral("Die Ärzte");
    h.sTitel = QStringLiteral("Schrei nach Liebe");
    h.sPath = QString();
    h.lBPM = 128;
    // Expected order of the file: the twelve fields as strings, numbers in decimal, and an empty
    // sPath as an empty line; commas, quotes and the leading space of sDatei stay as they are.
    const QStringList lines{h.sFID,
                            h.sDatei,
                            h.sFileName,
                            QStringLiteral("123456"),
                            QStringLiteral("-1"),
                            QStringLiteral("2"),
                            QStringLiteral("10"),
                            QStringLiteral("0"),
                            h.sInterpret,
                            h.sTitel,
                            QString(),
                            QStringLiteral("128")};
    for (const TextEncoding encoding : {TextEncoding::Windows1252, TextEncoding::Utf8}) {
        const QByteArray bytes = packHandOver(h, encoding);
        const QString decoded =
            encoding == TextEncoding::Utf8 ? QString::fromUtf8(bytes) : tvl::vbrt::fromWindows1252(bytes);
        // Every line, the last one included, ends in CR LF.
        EXPECT_EQ(decoded, lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        // Only the Windows-1252 form holds the one-byte form of the umlaut; UTF-8 spends two bytes
        // on it.
        EXPECT_EQ(bytes.contains("\xC4rzte"), encoding == TextEncoding::Windows1252);
    }
    const QString path = freshDir(QStringLiteral("hand")) + QStringLiteral("/global.cuesmith");
    // writeHandOverFile uses the same default encoding as packHandOver(h), so the file must equal
    // that packing.
    ASSERT_TRUE(writeHandOverFile(path, h));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), packHandOver(h));
}
