// The hand-over file "global.cuesmith": line kinds, encodings, partial and
// missing files, and the round trip through CuesmithSave.
#include "cueeditor/CuesmithInterface.h"
#include "tests/support/StationFiles.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tvl;
using tvl::test::HandOver;

namespace {

// Builds a hand-over whose texts carry leading blanks, commas, quotes and umlauts, so a round trip
// shows that every field comes back unchanged and is neither trimmed nor split at a comma. Each
// number differs from the others, so a field read from the wrong line shows up.
HandOver sample()
{
    HandOver h;
    h.sFID = "12345678";
    h.sDatei = "  C:\\Musik\\Ärzte, \"Die\"\\Westerland.mp3";
    h.sFileName = "/musik/Die Ärzte/Westerland, live.mp3";
    h.lGxMessageHandle = 4711;
    h.lPlID = 99;
    h.lSoundCardId = 2;
    h.lStartFrame = 120;
    h.lStopFrame = 9000;
    h.sInterpret = "Die Ärzte";
    h.sTitel = " Westerland \"live\", 1988";
    h.sPath = "/musik/Die Ärzte/";
    h.lBPM = 128;
    return h;
}

// Compares all twelve fields of the hand-over. This is the same count the partial-file message
// reports as "12 Zeilen".
void expectRecord(const CuesmithInterface &r, const HandOver &h)
{
    EXPECT_EQ(r.sFID, h.sFID);
    EXPECT_EQ(r.sDatei, h.sDatei);
    EXPECT_EQ(r.sFileName, h.sFileName);
    EXPECT_EQ(r.lGxMessageHandle, h.lGxMessageHandle);
    EXPECT_EQ(r.lPlID, h.lPlID);
    EXPECT_EQ(r.lSoundCardId, h.lSoundCardId);
    EXPECT_EQ(r.lStartFrame, h.lStartFrame);
    EXPECT_EQ(r.lStopFrame, h.lStopFrame);
    EXPECT_EQ(r.sInterpret, h.sInterpret);
    EXPECT_EQ(r.sTitel, h.sTitel);
    EXPECT_EQ(r.sPath, h.sPath);
    EXPECT_EQ(r.lBPM, h.lBPM);
}

// Replaces the file with the raw bytes given. A failed open ends only this helper, because ASSERT
// in a void function returns from that function.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(HandOverFile, CompleteFilesWithUmlautsInEitherEncoding)
{
    // Each encoding gets a fresh directory, so the second pass cannot read the file the first pass
    // left behind.
    for (const auto encoding : {test::TextEncoding::Windows1252, test::TextEncoding::Utf8}) {
        const QString dir = test::freshDir("handover");
        ASSERT_TRUE(test::writeHandOverFile(dir + "/global.cuesmith", sample(), encoding));
        CuesmithInterface r;
        QString why;
        ASSERT_TRUE(r.CuesmithLoad(dir, &why)) << why.toStdString();
        // A successful load records the path it read: the directory plus "global.cuesmith".
        EXPECT_EQ(r.sCuesmithFile, dir + "/global.cuesmith");
        expectRecord(r, sample());
    }
}

// numberValue reads a leading integer after blanks and stops at the first non-digit, so "12abc"
// gives 12. It gives 0 for empty or non-numeric text and for anything outside the 32-bit range:
// "2147483648" yields 0, not a clamped 2147483647.
TEST(HandOverFile, LineKinds)
{
    const struct {
        const char *line;
        qint32 number;
    } numbers[] = {{" 1234 ", 1234},
                   {"1234", 1234},
                   {"-1", -1},
                   {"", 0},
                   {"abc", 0},
                   {"12abc", 12},
                   {"99999999999", 0},
                   {"2147483647", 2147483647}, // the 32-bit ends
                   {"-2147483648", -2147483647 - 1},
                   {"2147483648", 0},
                   {"-2147483649", 0}};
    for (const auto &c : numbers)
        EXPECT_EQ(CuesmithInterface::numberValue(c.line), c.number) << c.line;
    const struct {
        const char *line;
        const char *value;
    } bare[] = {{"12345", "12345"}, {"  12345,rest", "12345"}, {"\"12,34\",x", "12,34"}, {"", ""}};
    for (const auto &c : bare)
        EXPECT_EQ(CuesmithInterface::bareValue(c.line), QString(c.value)) << c.line;
}

TEST(HandOverFile, APartialFileLeavesTheTrackAsItWas)
{
    const QString dir = test::freshDir("partial");
    ASSERT_TRUE(test::writeHandOverFile(dir + "/global.cuesmith", sample()));
    CuesmithInterface r;
    // This first load fills r, and the failed load below must leave all of it unchanged.
    ASSERT_TRUE(r.CuesmithLoad(dir));

    const QByteArray full = test::packHandOver(sample());
    // Only four of the twelve lines are present, so the load must fail, name the count, and leave
    // the record from the first load.
    write(dir + "/global.cuesmith", "777\r\nother.mp3\r\nother.mp3\r\n4711\r\n");
    QString why;
    EXPECT_FALSE(r.CuesmithLoad(dir, &why));
    EXPECT_TRUE(why.contains("4 ihrer 12 Zeilen")) << why.toStdString();
    expectRecord(r, sample());

    // Twelve lines whose last lacks its line end are complete.
    QByteArray noEnd = full;
    // Drops the last two bytes, which are the final line's CR LF, leaving twelve lines where the
    // last has no line end.
    noEnd.chop(2);
    write(dir + "/global.cuesmith", noEnd);
    EXPECT_TRUE(r.CuesmithLoad(dir));
    expectRecord(r, sample());
}

TEST(HandOverFile, MissingFileGetsTheDefaultPathAndKillDeletesOnlyANamedFile)
{
    const QString dir = test::freshDir("missing");
    CuesmithInterface r;
    r.lBPM = 77;
    QString why;
    // A missing file fails with a reason and leaves the record's fields untouched (lBPM stays 77).
    // It still sets sCuesmithFile to the default path.
    EXPECT_FALSE(r.CuesmithLoad(dir, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(r.lBPM, 77);
    EXPECT_EQ(r.sCuesmithFile, dir + "/global.cuesmith");

    ASSERT_TRUE(test::writeHandOverFile(dir + "/global.cuesmith", sample()));
    CuesmithInterface fresh;
    // A record that never loaded has no file named, so Kill deletes nothing. r named the file in
    // its failed load, so its Kill removes it.
    fresh.CuesmithKill(); // no file named: nothing happens
    EXPECT_TRUE(QFile::exists(dir + "/global.cuesmith"));
    r.CuesmithKill();
    EXPECT_FALSE(QFile::exists(dir + "/global.cuesmith"));
}

TEST(HandOverFile, SaveWritesWhatThePlayerWritesAndLoadReadsItBack)
{
    const QString dir = test::freshDir("save");
    CuesmithInterface a;
    const HandOver h = sample();
    a.sFID = h.sFID;
    a.sDatei = h.sDatei;
    a.sFileName = h.sFileName;
    a.lGxMessageHandle = h.lGxMessageHandle;
    a.lPlID = h.lPlID;
    a.lSoundCardId = h.lSoundCardId;
    a.lStartFrame = h.lStartFrame;
    a.lStopFrame = h.lStopFrame;
    a.sInterpret = h.sInterpret;
    a.sTitel = h.sTitel;
    a.sPath = h.sPath;
    a.lBPM = h.lBPM;
    // Save must write exactly the bytes packHandOver builds for the same record, and a fresh
    // record loading them must match field by field.
    ASSERT_TRUE(a.CuesmithSave(dir));
    QFile f(dir + "/global.cuesmith");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), test::packHandOver(h));
    CuesmithInterface b;
    ASSERT_TRUE(b.CuesmithLoad(dir));
    expectRecord(b, h);
}
