// Reading side of the library access class: track and entry records on a
// fixture database, style texts and their defaults, file resolution with
// folder mappings, entry command texts and the in-memory playlist cursor.
#include "foundation/Mod_API.h"
#include "library/TVLFunction.h"
#include "platform/jet/Jet.h"
#include "platform/vbrt/Error.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tvl;

namespace {

// Creates the parent folders and then a one-byte file at path. A failed open marks the test failed
// through ASSERT_TRUE, but in a void helper that only returns from the helper, so the test itself
// keeps running.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Flattens a mix style to "t1,t2,t3,t4,volume|type|mix time|IsMix" so that one string comparison
// checks every field. For example, the default mix-in text parses to
// "5000,2000,3000,0,10000|0|0|1".
QString styleOf(const std::shared_ptr<TVLMixStyle> &s)
{
    return QStringLiteral("%1,%2,%3,%4,%5|%6|%7|%8")
        .arg(s->MixTime1)
        .arg(s->MixTime2)
        .arg(s->MixTime3)
        .arg(s->MixTime4)
        .arg(s->MixVolume)
        .arg(s->MixType)
        .arg(s->MixTime)
        .arg(s->IsMix);
}

// Flattens an EQ style the same way, as "EqOn,band1,band2,band3,band4|IsEq".
QString eqOf(const std::shared_ptr<TvlEQStyle> &s)
{
    return QStringLiteral("%1,%2,%3,%4,%5|%6")
        .arg(s->EqOn)
        .arg(s->band1)
        .arg(s->band2)
        .arg(s->band3)
        .arg(s->band4)
        .arg(s->IsEq);
}

} // namespace

// An instance needs no setup to carry the default mix and EQ texts that the loaders fall back on.
// Its cursor starts empty, with a null current item.
TEST(TVLFunctionFrame, NewInstanceHasTheDefaults)
{
    TVLFunction f;
    EXPECT_EQ(f.PlaylistDealultMixTime, 5000);
    EXPECT_EQ(f.PlaylistDefaultMixStyleIN, "5000,2000,3000,0,10000");
    EXPECT_EQ(f.PlaylistDefaultMixStyleOUT, "0,3000,2000,5000,10000");
    EXPECT_EQ(f.PlaylistDefaultEQ, "0,100,100,100,100");
    EXPECT_TRUE(f.DbName.isEmpty());
    EXPECT_EQ(f.PlaylistCount, 0);
    EXPECT_FALSE(f.PlaylistCurrentField);
}

TEST(TVLFunctionStyles, MixTextsParseAndWriteBack)
{
    TVLFunction f;
    // Each case gives an input text, its parsed fields as styleOf shows them, and the text
    // MixStyleToString writes back. In every case here that text has five numbers: the type is not
    // written.
    struct Case {
        QString text;
        QString parsed; // times and volume | type | mix time | IsMix
        QString written;
    } cases[] = {
        {"5000,2000,3000,0,10000", "5000,2000,3000,0,10000|0|0|1", "5000,2000,3000,0,10000"},
        {"1,2,3,4,5,6", "1,2,3,4,5|6|0|1", "1,2,3,4,5"},
        {"1,2,3,4,5,6,7", "1,2,3,4,5|0|0|1", "1,2,3,4,5"},
        {"1,2,3,4", "0,0,0,0,0|0|0|0", "0,0,0,0,0"},
        {"abc", "0,0,0,0,0|0|0|0", "0,0,0,0,0"},
        {"", "0,0,0,0,0|0|0|0", "0,0,0,0,0"},
        {" 1500,2.5,x7,3.5,10000", "1500,2,0,4,10000|0|0|1", "1500,2,0,4,10000"},
        {"1 500,,-3,0,0", "1500,0,-3,0,0|0|0|1", "1500,0,-3,0,0"},
    };
    // Five or six parts are accepted, and a sixth part becomes MixType. With seven parts the first
    // five are kept and the type is 0. Fewer parts or non-numeric text give all zeros with IsMix
    // 0. Blanks are dropped, even inside "1 500". An empty part or "x7" reads as 0. Halves go to
    // the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    for (const Case &c : cases) {
        const auto s = f.MixStyleSplit(c.text);
        EXPECT_EQ(styleOf(s), c.parsed) << c.text.toStdString();
        EXPECT_EQ(f.MixStyleToString(s), c.written) << c.text.toStdString();
    }
    // A Null value, and a number too large for the time fields, raise vbrt::Error instead of
    // falling back to zeros.
    EXPECT_THROW(f.MixStyleSplit(QVariant()), vbrt::Error);
    EXPECT_THROW(f.MixStyleSplit(QStringLiteral("1,2,3,4,99999999999")), vbrt::Error);
}

TEST(TVLFunctionStyles, EqTextsAndComputeTime)
{
    TVLFunction f;
    // EQ text needs exactly five parts; four or six give all zeros with IsEq 0. Negative values
    // survive the round trip.
    EXPECT_EQ(eqOf(f.EQStyleSplit(QStringLiteral("0,100,100,100,100"))), "0,100,100,100,100|1");
    EXPECT_EQ(eqOf(f.EQStyleSplit(QStringLiteral("1,2,3,4"))), "0,0,0,0,0|0");
    EXPECT_EQ(eqOf(f.EQStyleSplit(QStringLiteral("1,2,3,4,5,6"))), "0,0,0,0,0|0");
    EXPECT_EQ(f.EQStyleToString(f.EQStyleSplit(QStringLiteral("-1,90,80,70,60"))), "-1,90,80,70,60");

    // The expected times fit scaling each stored time by the given mix time over 10000. At 5000,
    // 2000 becomes 1000 and 3000 becomes 1500. The result's volume, type, mix time and IsMix are
    // all 0.
    const auto base = f.MixStyleSplit(QStringLiteral("5000,2000,3000,0,10000"));
    EXPECT_EQ(styleOf(f.MixStyleComputeTime(5000, base)), "2500,1000,1500,0,0|0|0|0");
    EXPECT_EQ(styleOf(f.MixStyleComputeTime(10000, base)), "5000,2000,3000,0,0|0|0|0");
    // 1000 at 3333 is 333.3, kept as 333; the stored volume of 0 plays no part in the scale. By
    // the same scaling, -5 at 5000 is -2.5, which becomes -3.
    EXPECT_EQ(f.MixStyleComputeTime(3333, f.MixStyleSplit(QStringLiteral("1000,-1,0,0,0")))->MixTime1, 333);
    // Rounding goes toward minus infinity.
    EXPECT_EQ(f.MixStyleComputeTime(5000, f.MixStyleSplit(QStringLiteral("-5,0,0,0,0")))->MixTime1, -3);
    // MixStyleComputeTime returns a new style, so after three calls base still holds volume 10000
    // and IsMix 1.
    EXPECT_EQ(styleOf(base), "5000,2000,3000,0,10000|0|0|1") << "the given style is not changed";
}

// Every column gets a distinct value, so a column read into the wrong field shows up in the joined
// strings below.
TEST(TVLFunctionRecords, TrackLoadsEveryColumn)
{
    test::FixtureDb db;
    const QString fid = db.addTrack("Abba", "Waterloo",
                                    {{"Pitch", 12},
                                     {"Volume", 7500},
                                     {"Track", "07"},
                                     {"Note", "5"},
                                     {"Kommentar", "gold"},
                                     {"Album", "Arrival"},
                                     {"Jahr", "1974"},
                                     {"Genre", "Pop"},
                                     {"DLen", 4321},
                                     {"DTSDatei", QDateTime(QDate(2020, 2, 3), QTime(4, 5, 6))},
                                     {"DKhz", 48000},
                                     {"DBit", 320},
                                     {"BPM", "128"},
                                     {"DEL", true},
                                     {"FrameStart", 11},
                                     {"FrameStop", 22},
                                     {"Normalize", 33},
                                     {"Play", QDateTime(QDate(2021, 1, 1), QTime(0, 0))},
                                     {"PlayCountDay", 2},
                                     {"PlayCountAll", 9},
                                     {"DriveTyp", 4},
                                     {"DriveName", "CD1"},
                                     {"MixIn", "1000,2000,3000,4000,8000"},
                                     {"MixOut", "1,2,3,4,5"},
                                     {"eq", "1,90,80,70,60"},
                                     {"MixTime", 3000},
                                     {"Image", "x.jpg"},
                                     {"Kategorie", "K"},
                                     {"Stimmung", "S"},
                                     {"Situation", "Si"},
                                     {"Tempo", "T"},
                                     {"User1", "u1"},
                                     {"User2", "u2"},
                                     {"User3", "u3"},
                                     {"User4", "u4"},
                                     {"User5", "u5"}});
    TVLFunction f;
    f.DbName = db.path();
    const TvlAllData d = f.GetAllDataByFid(fid);
    EXPECT_EQ(d.FID, fid);
    // DName, Path and the 180000 ms length are not in the map above, yet they load; DTime shows
    // that length as 03:00:00.
    EXPECT_EQ(QStringList({d.Titel,     d.Interpret, d.Track,  d.Note,  d.Kommentar,     d.Album,
                           d.Jahr,      d.GenreName, d.DName,  d.DTime, d.BPM,           d.Path,
                           d.DriveName, d.MixIn,     d.MixOut, d.eq,    d.FilenameImage, d.Kategorie,
                           d.Stimmung,  d.Situation, d.Tempo,  d.User1, d.User2,         d.User3,
                           d.User4,     d.User5})
                  .join('|'),
              "Waterloo|Abba|07|5|gold|Arrival|1974|Pop|Waterloo.mp3|03:00:00|128|/music/Abba/|CD1|"
              "1000,2000,3000,4000,8000|1,2,3,4,5|1,90,80,70,60|x.jpg|K|S|Si|T|u1|u2|u3|u4|u5");
    // The stored DEL value true reads as -1. Genre_ID and Aktion read 0 for a track record.
    EXPECT_EQ(QList<qint32>({d.Pitch, d.Volume, d.DTimeMsec, d.DLen, d.DKhz, d.DBit, d.DEL, d.FrameStart,
                             d.FrameStop, d.Normalize, d.PlayCountDay, d.PlayCountAll, d.DriveTyp, d.MixTime,
                             d.Genre_ID, d.Aktion}),
              QList<qint32>({12, 7500, 180000, 4321, 48000, 320, -1, 11, 22, 33, 2, 9, 4, 3000, 0, 0}));
    EXPECT_TRUE(d.DTSDatei.contains("04:05:06")) << d.DTSDatei.toStdString();
    EXPECT_FALSE(d.DTSImport.isEmpty());
    EXPECT_FALSE(d.Play.isEmpty());
    // Datei is Path followed by DName.
    EXPECT_EQ(d.Datei, "/music/Abba/Waterloo.mp3");
    // The mix-in style takes the record's MixTime of 3000, while the mix-out style keeps 0.
    EXPECT_EQ(styleOf(d.MixStyleIN), "1000,2000,3000,4000,8000|0|3000|1");
    EXPECT_EQ(styleOf(d.MixStyleOUT), "1,2,3,4,5|0|0|1");
    EXPECT_EQ(eqOf(d.EQSyle), "1,90,80,70,60|1");
    // Both classification checks hold here because every User and classification field is filled.
    EXPECT_TRUE(d.IsUser());
    EXPECT_TRUE(d.IsDedizIdazo());
}

TEST(TVLFunctionRecords, NullColumnsLeaveOnlyTheirOwnField)
{
    test::FixtureDb db;
    TVLFunction f;
    f.DbName = db.path();
    const QVariantMap full{{"Titel", "Waterloo"},  {"Volume", 7000},     {"Genre", "Pop"},
                           {"DEL", true},          {"FrameStop", 100},   {"PlayCountAll", 4},
                           {"MixIn", "1,2,3,4,5"}, {"MixTime", 300},     {"Path", "/m/"},
                           {"User5", "u"},         {"Interpret", "Abba"}};
    using Get = QString (*)(const TvlAllData &);
    const std::pair<const char *, Get> cases[] = {
        {"Titel", [](const TvlAllData &d) { return d.Titel; }},
        {"Volume", [](const TvlAllData &d) { return QString::number(d.Volume); }},
        {"Genre", [](const TvlAllData &d) { return d.GenreName; }},
        {"DEL", [](const TvlAllData &d) { return QString::number(d.DEL); }},
        {"PlayCountAll", [](const TvlAllData &d) { return QString::number(d.PlayCountAll); }},
        {"MixIn", [](const TvlAllData &d) { return d.MixIn; }},
        {"MixTime", [](const TvlAllData &d) { return QString::number(d.MixTime); }},
        {"Path", [](const TvlAllData &d) { return d.Path; }},
        {"User5", [](const TvlAllData &d) { return d.User5; }},
    };
    // Each pass stores a track whose one named column is Null. The load must give that field its
    // empty value, 0 for numbers and "" for texts, and still fill the fields around it, so a
    // single Null never stops the rest of the record from loading.
    for (const auto &[name, get] : cases) {
        QVariantMap values = full;
        values.insert(name, QVariant());
        values.insert("DTimeMsec", 180000);
        const QString fid = db.addTrack("Abba", "Waterloo", values);
        // Confirms that the column really was stored as Null; otherwise the test could pass on a
        // default value.
        ASSERT_TRUE(
            db.open().OpenRecordset("select * from db_all where FID = ?", {fid}).Fields(name).IsNull());
        const TvlAllData d = f.GetAllDataByFid(fid);
        const QString empty = QString(name) == "Volume" || QString(name) == "DEL" ||
                                      QString(name) == "PlayCountAll" || QString(name) == "MixTime"
                                  ? "0"
                                  : "";
        EXPECT_EQ(get(d), empty) << name;
        // The columns around it still load.
        EXPECT_EQ(d.FID, fid) << name;
        EXPECT_EQ(d.Interpret, "Abba") << name;
        EXPECT_EQ(d.FrameStop, 100) << name;
        if (QString(name) != "User5") {
            EXPECT_EQ(d.User5, "u") << name;
        }
        if (QString(name) != "Titel") {
            EXPECT_EQ(d.Titel, "Waterloo") << name;
        }
    }
}

TEST(TVLFunctionRecords, StopFrameAndStyleDefaults)
{
    test::FixtureDb db;
    const QString zero = db.addTrack("A", "zero", {{"FrameStop", 0}, {"DTimeMsec", 180000}});
    const QString zero4 = db.addTrack("A", "zero4", {{"FrameStop", QVariant()}, {"DTimeMsec", 240000}});
    const QString noLength = db.addTrack("A", "nolength", {{"FrameStop", 0}, {"DTimeMsec", QVariant()}});
    const QString noStyle =
        db.addTrack("A", "nostyle", {{"MixIn", "1,2"}, {"MixTime", 0}, {"eq", "1,2,3,4"}});
    const QString negative = db.addTrack("A", "negative", {{"MixTime", -1}});
    const QString overflow =
        db.addTrack("A", "overflow", {{"MixIn", "1,2,3,4,99999999999"}, {"MixTime", 300}});
    TVLFunction f;
    f.DbName = db.path();

    // A stored mix-in text out of range leaves that style empty; the rest loads.
    const TvlAllData o = f.GetAllDataByFid(overflow);
    const TvlPlaylistDetail op = f.GetPlaylistDetailByFID(overflow);
    EXPECT_FALSE(o.MixStyleIN);
    EXPECT_FALSE(op.MixStyleIN);
    EXPECT_EQ(o.MixTime, 300);
    EXPECT_EQ(op.Titel, "overflow");
    EXPECT_EQ(styleOf(op.MixStyleOUT), "0,3000,2000,5000,10000|0|0|1");

    // A zero or Null stop frame is computed from DTimeMsec by both loaders: 180000 gives 6891 and
    // 240000 gives 9187. Without a length it stays 0.
    EXPECT_EQ(f.GetAllDataByFid(zero).FrameStop, 6891);
    EXPECT_EQ(f.GetPlaylistDetailByFID(zero4).FrameStop, 9187);
    EXPECT_EQ(f.GetAllDataByFid(noLength).FrameStop, 0);
    EXPECT_EQ(f.GetPlaylistDetailByFID(noLength).FrameStop, 0);

    // Mix-in "1,2" has too few parts and eq has only four, so both take the instance's defaults.
    // The mix-in default gets PlaylistDealultMixTime 5000 as its mix time because the record's
    // MixTime is 0, and d.MixTime itself stays 0.
    TvlAllData d = f.GetAllDataByFid(noStyle);
    EXPECT_EQ(styleOf(d.MixStyleIN), "5000,2000,3000,0,10000|0|5000|1");
    EXPECT_EQ(d.MixTime, 0);
    EXPECT_EQ(styleOf(d.MixStyleOUT), "0,3000,2000,5000,10000|0|0|1");
    EXPECT_EQ(eqOf(d.EQSyle), "0,100,100,100,100|1");
    // A stored MixTime of -1 is not 0, so it replaces the default mix time in the style.
    EXPECT_EQ(f.GetAllDataByFid(negative).MixStyleIN->MixTime, -1);

    // "null" switches a direction's default off; the other direction and
    // the EQ keep theirs. EQ knows no such switch.
    f.PlaylistDefaultMixStyleIN = "null";
    f.PlaylistDealultMixTime = -5;
    f.PlaylistDefaultEQ = "null";
    d = f.GetAllDataByFid(noStyle);
    // With the mix-in default set to "null" the style is all zeros, so the -5 default mix time
    // does not show either.
    EXPECT_EQ(styleOf(d.MixStyleIN), "0,0,0,0,0|0|0|0");
    EXPECT_EQ(styleOf(d.MixStyleOUT), "0,3000,2000,5000,10000|0|0|1");
    EXPECT_EQ(eqOf(d.EQSyle), "0,0,0,0,0|0");
    const TvlPlaylistDetail p = f.GetPlaylistDetailByFID(noStyle);
    EXPECT_EQ(styleOf(p.MixStyleIN), "0,0,0,0,0|0|0|0");
    // A detail loaded by FID belongs to no playlist entry, so PLID and PNID are -1.
    EXPECT_EQ(p.PLID, -1);
    EXPECT_EQ(p.PNID, -1);
}

TEST(TVLFunctionRecords, UserAndClassificationTests)
{
    TvlAllData d;
    EXPECT_FALSE(d.IsUser());
    // A single blank is enough for IsUser because the value is not trimmed.
    d.User4 = " ";
    EXPECT_TRUE(d.IsUser());
    d.Kategorie = "Rock";
    // Kategorie alone does not satisfy IsDedizIdazo; with Tempo set as well, it does.
    EXPECT_FALSE(d.IsDedizIdazo());
    d.Tempo = "fast";
    EXPECT_TRUE(d.IsDedizIdazo());
}

TEST(TVLFunctionRecords, EntryLoadsWithTrackGroupAndMappedFile)
{
    test::FixtureDb db;
    const QString music = test::freshDir("moved");
    touch(music + "/Rock/Song.mp3");
    QFile conf(GetDataPath() + "/ChangeDir.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(("D:\\Music\\??" + music + "\n").toUtf8());
    conf.close();

    const QString fid = db.addTrack("Band", "Song",
                                    {{"Path", "D:\\Music\\Rock\\"},
                                     {"DName", " Song.mp3"},
                                     {"BPM", QVariant()},
                                     {"FrameStop", 0},
                                     {"MixTime", 0}});
    const int grid = db.addGroup("Rock");
    const int nid = db.addPlaylist("Evening", grid);
    const int plid = db.addEntry(nid, fid,
                                 {{"Volume", 6000},
                                  {"Pitch", -3},
                                  {"FrameStart", 5},
                                  {"FrameStop", 0},
                                  {"MixIn", QVariant()},
                                  {"Aktion", 2},
                                  {"Command", "&balance=5000"}});
    // This entry points at playlist 9999, which has no row.
    const int orphan = db.addEntry(9999, fid);

    TVLFunction f;
    f.DbName = db.path();
    const TvlPlaylistDetail d = f.GetPlaylistDetailByPLID(plid);
    EXPECT_EQ(d.FID, fid);
    EXPECT_EQ(d.PLID, plid);
    EXPECT_EQ(d.PNID, nid);
    EXPECT_EQ(d.GNID, grid);
    EXPECT_EQ(d.Volume, 6000);
    EXPECT_EQ(d.Pitch, -3);
    EXPECT_EQ(d.FrameStart, 5);
    // The entry's zero stop frame is computed from the track's length, as for a track record.
    EXPECT_EQ(d.FrameStop, 6891);
    EXPECT_EQ(d.BPM, "");
    EXPECT_EQ(d.Aktion, 2);
    EXPECT_EQ(d.sCommand, "&balance=5000");
    // Path keeps the stored text, while Datei carries the mapped location, with the remaining
    // "Rock\" turned into "/Rock/".
    EXPECT_EQ(d.Path, "D:\\Music\\Rock\\");
    EXPECT_EQ(d.Datei, music + "/Rock/Song.mp3");
    // The Null entry mix-in takes the default, with mix time 5000 because the track's MixTime is
    // 0.
    EXPECT_EQ(styleOf(d.MixStyleIN), "5000,2000,3000,0,10000|0|5000|1");

    // An entry whose playlist row is missing still loads its track, with GNID 0.
    const TvlPlaylistDetail o = f.GetPlaylistDetailByPLID(orphan);
    EXPECT_EQ(o.GNID, 0);
    EXPECT_EQ(o.FID, fid);

    // An unknown PLID gives an empty detail that still carries a default mix-in style, so
    // MixStyleIN can be dereferenced.
    const TvlPlaylistDetail none = f.GetPlaylistDetailByPLID(123456);
    EXPECT_EQ(none.FID, "");
    EXPECT_EQ(none.PLID, 0);
    EXPECT_EQ(none.FrameStop, 0);
    EXPECT_EQ(none.MixStyleIN->MixTime, 5000);
    // The mapping file lives in the data folder that other tests share. Removing it keeps them
    // from resolving through it.
    QFile::remove(GetDataPath() + "/ChangeDir.conf");
}

TEST(TVLFunctionFiles, ExistFileOutcomes)
{
    const QString root = test::freshDir("files");
    touch(root + "/a/song.mp3");
    touch(root + "/b/*star.mp3");
    const QString moved = test::freshDir("target");
    touch(moved + "/Rock/late.mp3");
    touch(moved + "/Rock/song.mp3");
    const QString second = test::freshDir("second");
    touch(second + "/Rock/only2.mp3");
    // Starts without a mapping file.
    QFile::remove(GetDataPath() + "/ChangeDir.conf");

    {
        // No mapping file: a missing file gives the plain concatenation, and
        // the instance does not look again when the file appears later.
        TVLFunction f;
        QString folder = root + "/a/";
        // The blanks around the name are trimmed.
        EXPECT_EQ(f.ExistFile(folder, "  song.mp3 "), root + "/a/song.mp3");
        folder = root + "/a";
        EXPECT_EQ(f.ExistFile(folder, "song.mp3"), root + "/a/song.mp3") << "joined with one separator";
        folder = root + "/b/";
        // Asked for star.mp3, the lookup returns the file named *star.mp3 in that folder.
        EXPECT_EQ(f.ExistFile(folder, "star.mp3"), root + "/b/*star.mp3");
        folder = "D:\\Music\\Rock\\";
        // Without a mapping, a missing file still gives a path: the folder and the trimmed name
        // joined.
        EXPECT_EQ(f.ExistFile(folder, " late.mp3"), "D:\\Music\\Rock\\late.mp3");

        QFile conf(GetDataPath() + "/ChangeDir.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(("  D:\\Music\\ ?? " + moved +
                    "  \r\n"                // a mapping, blanks around
                    "x??y\n"                // too short
                    "C:\\a??C:\\b??C:\\c\n" // three parts
                    "E:\\Gone\\?"
                    "?/no/such/folder\n" // target missing
                    "??" +
                    root +
                    "\n" // no prefix
                    "D:\\Music\\??" +
                    second + "\n" +                 // second mapping of the same prefix
                    "/srv/Music/??" + moved + "\n") // a folder of this system
                       .toUtf8());
        conf.close();
        // This instance made its lookups before the file existed, so the Windows folder still
        // gives the plain join.
        EXPECT_EQ(f.ExistFile(folder, "late.mp3"), "D:\\Music\\Rock\\late.mp3");
    }

    // A new instance reads the mapping file. The lines marked above as too short, three parts,
    // missing target or no prefix must not disturb the valid mappings around them.
    TVLFunction f;
    // Found at the stored place: no mapping is consulted.
    QString folder = root + "/a/";
    EXPECT_EQ(f.ExistFile(folder, "song.mp3"), root + "/a/song.mp3");
    // folder is passed by reference; a hit at the stored place leaves it unchanged.
    EXPECT_EQ(folder, root + "/a/");

    // Remapped: the caller's folder becomes the mapped one.
    folder = "d:\\music\\Rock\\";
    // The Windows prefix matches although its case differs, and the name is trimmed. The rest of
    // the folder, "Rock\", is appended to the target with forward separators, and the caller's
    // folder is rewritten to that mapped folder.
    EXPECT_EQ(f.ExistFile(folder, " late.mp3 "), moved + "/Rock/late.mp3");
    EXPECT_EQ(folder, moved + "/Rock/");

    // The second mapping of the same prefix is tried when the first misses.
    folder = "D:\\Music\\Rock\\";
    EXPECT_EQ(f.ExistFile(folder, "only2.mp3"), second + "/Rock/only2.mp3");

    // A folder of this system matches its prefix exactly: another case is
    // another folder. Windows paths above match in any case.
    folder = "/srv/Music/Rock/";
    EXPECT_EQ(f.ExistFile(folder, "late.mp3"), moved + "/Rock/late.mp3");
    folder = "/srv/music/Rock/";
    EXPECT_EQ(f.ExistFile(folder, "late.mp3"), "/srv/music/Rock/late.mp3");
    EXPECT_EQ(folder, "/srv/music/Rock/");

    // A folder shorter than the prefix, and a miss everywhere: plain join.
    folder = "D:\\Mu";
    // The folder is shorter than every prefix, so no mapping applies, and folder and name are
    // joined without adding a separator.
    EXPECT_EQ(f.ExistFile(folder, "late.mp3"), "D:\\Mulate.mp3");
    folder = "D:\\Music\\Pop\\";
    // The file is missed at the stored place and under both targets, so the result is the plain
    // join and the caller's folder is kept.
    EXPECT_EQ(f.ExistFile(folder, "late.mp3"), "D:\\Music\\Pop\\late.mp3");
    EXPECT_EQ(folder, "D:\\Music\\Pop\\");

    // Relative or empty stored folders never resolve against the working folder.
    QDir::setCurrent(root + "/a");
    folder = "";
    // song.mp3 exists in the working folder, yet the result is the bare name rather than a path
    // found there.
    EXPECT_EQ(f.ExistFile(folder, "song.mp3"), "song.mp3");
    QFile::remove(GetDataPath() + "/ChangeDir.conf");
}

TEST(TVLFunctionCommands, CommandTexts)
{
    TVLFunction f;
    struct Case {
        // Each case round-trips. A missing leading & is added and empty pairs between && are
        // dropped. A pair with no = or with two = empties the whole result. Empty keys and values
        // are kept. Keys are case sensitive, so Balance and balance stay two entries. Blanks are
        // trimmed from the value but kept in the key.
        QString text, back;
    } cases[] = {
        {"", ""},
        {"balance=5000", "&balance=5000"},
        {"&balance=5000&&loop=2&", "&balance=5000&loop=2"},
        {"&loop", ""},
        {"&a=b=c", ""},
        {"&=5", "&=5"},
        {"&a=", "&a="},
        {"&Balance=1&balance=2", "&Balance=1&balance=2"},
        {"& k =  v  ", "& k =v"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.MapToCommand(f.CommandToMap(c.text)), c.back) << c.text.toStdString();

    // A repeated key raises vbrt::Error with errKeyAlreadyAssociated instead of keeping either
    // value.
    try {
        f.CommandToMap("&loop=1&loop=2");
        ADD_FAILURE() << "a repeated key must fail";
    } catch (const vbrt::Error &e) {
        EXPECT_EQ(e.number(), vbrt::errKeyAlreadyAssociated);
    }

    CommandMap m = f.CommandToMap("&balance=4000&loop=2");
    // CommandMapAdd replaces an existing key in place and appends a new key at the end. It also
    // changes m itself, since the second call still shows balance=6000.
    EXPECT_EQ(f.MapToCommand(f.CommandMapAdd(m, "balance", "6000")), "&balance=6000&loop=2");
    EXPECT_EQ(f.MapToCommand(f.CommandMapAdd(m, "x", "1")), "&balance=6000&loop=2&x=1");
    // Reading an absent key adds it empty, as the jingle player's reads do.
    CommandMap r = f.CommandToMap("&balance=1");
    EXPECT_EQ(r["loop"], "");
    EXPECT_EQ(f.MapToCommand(r), "&balance=1&loop=");
}

TEST(TVLFunctionCursor, FillWrapRefresh)
{
    test::FixtureDb db;
    const QString a = db.addTrack("A", "a");
    const QString b = db.addTrack("B", "b", {{"DriveTyp", 4}});
    const int nid = db.addPlaylist("P", db.addGroup("G"));
    // The SIDs are given out of order; the cursor follows SID, so the order is e1, e2, e3.
    const int e3 = db.addEntry(nid, a, {{"SID", 30}});
    const int e1 = db.addEntry(nid, b, {{"SID", 10}});
    const int e2 = db.addEntry(nid, a, {{"SID", 20}});
    const int other = db.addPlaylist("Q", 1);
    // An entry of another playlist never enters this cursor.
    const int elsewhere = db.addEntry(other, a);

    TVLFunction f;
    f.DbName = db.path();
    f.PlaylistNameID = nid;
    // Filling loads the entries of PlaylistNameID and puts the cursor on the first one, at
    // position 1.
    f.PlayListFill();
    EXPECT_EQ(f.PlaylistCount, 3);
    EXPECT_EQ(f.PlaylistAbsolutePosition, 1);
    EXPECT_EQ(f.PlaylistCurrentField->PLID, e1);
    // Only e1 uses track b, whose DriveTyp is 4, and PlaylistCDFiles is 1.
    EXPECT_EQ(f.PlaylistCDFiles, 1);
    EXPECT_EQ(f.PlaylistGetNext()->PLID, e2);
    EXPECT_EQ(f.PlaylistGetNext()->PLID, e3);
    // GetNext wraps from the last entry back to the first.
    EXPECT_EQ(f.PlaylistGetNext()->PLID, e1);
    EXPECT_EQ(f.PlaylistCurrentField->TrackNo, 1);
    // FindTrackNO gives the 1-based position, and 10000 for a PLID that is not in the list.
    EXPECT_EQ(f.PlaylistFindTrackNO(e3), 3);
    EXPECT_EQ(f.PlaylistFindTrackNO(elsewhere), 10000);
    // A position beyond PlaylistCount, 5 of 3, lands on the first entry.
    EXPECT_EQ(f.PlaylistSetPosition(5)->PLID, e1);
    EXPECT_EQ(f.PlaylistAbsolutePosition, 1);
    EXPECT_EQ(f.PlaylistSetPosition(3)->PLID, e3);
    EXPECT_EQ(f.PlaylistCurrentField->TrackNo, 3);

    // The current entry moves to the front: the cursor follows it.
    db.open().Execute("update pl_all set SID = 1 where PLID = ?", {e3});
    // Refresh reloads the list and keeps the cursor on the same PLID. e3 now sorts first, so the
    // position becomes 1.
    f.PlaylistRefresh();
    EXPECT_EQ(f.PlaylistAbsolutePosition, 1);
    EXPECT_EQ(f.PlaylistCurrentField->PLID, e3);
    f.PlaylistSetPosition(2);
    EXPECT_EQ(f.PlaylistCurrentField->PLID, e1);
    // This time the current entry, e1, is itself deleted. The cursor falls to the first entry
    // left, and no entry on track b remains.
    db.open().Execute("delete from pl_all where PLID = ?", {e1});
    f.PlaylistRefresh();
    EXPECT_EQ(f.PlaylistCount, 2);
    EXPECT_EQ(f.PlaylistAbsolutePosition, 1);
    EXPECT_EQ(f.PlaylistCurrentField->PLID, e3);
    EXPECT_EQ(f.PlaylistCDFiles, 0);

    // An empty playlist keeps the current item until the cursor moves.
    f.PlaylistNameID = 4242;
    // Filling an unknown playlist gives an empty list but leaves PlaylistCurrentField on e3.
    f.PlayListFill();
    EXPECT_EQ(f.PlaylistCount, 0);
    EXPECT_EQ(f.PlaylistCurrentField->PLID, e3);
    // Moving on an empty list yields an empty item with PLID 0 and sets the position to 1.
    const auto next = f.PlaylistGetNext();
    EXPECT_EQ(next->PLID, 0);
    EXPECT_EQ(f.PlaylistCurrentField->PLID, 0);
    EXPECT_EQ(f.PlaylistAbsolutePosition, 1);
}

TEST(TVLFunctionFrame, OperationsBeforeDbNameFollowTheirStyle)
{
    TVLFunction f;
    // skip-h loaders give the defaults.
    const TvlAllData d = f.GetAllDataByFid("1");
    // Without a database the record is empty, but the mix-in still gets the default with mix time
    // 5000.
    EXPECT_EQ(d.FID, "");
    EXPECT_EQ(styleOf(d.MixStyleIN), "5000,2000,3000,0,10000|0|5000|1");
    const TvlPlaylistDetail p = f.GetPlaylistDetailByFID("1");
    EXPECT_EQ(p.PLID, -1);
    // Loading by PLID likewise returns an empty detail with GNID 0 instead of failing.
    EXPECT_EQ(f.GetPlaylistDetailByPLID(1).GNID, 0);
    // caller style: the engine's error.
    EXPECT_THROW(f.PlayListFill(), jet::Error);
    // The failed fill leaves the count at 0.
    EXPECT_EQ(f.PlaylistCount, 0);
    EXPECT_THROW(f.PlaylistRefresh(), vbrt::Error) << "no current item";
    // fallback style: never fails.
    EXPECT_EQ(f.PlaylistGetNext()->PLID, 0);
    EXPECT_EQ(f.PlaylistSetPosition(1)->PLID, 0);
}
