// The M3U class on a fixture database: the backup file byte for byte, its
// name, the error reports, the playlist flags, path templates and the export
// with audio files, which must never reach outside the export folder.
#include "platform/jet/Jet.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Print.h"
#include "platform/vbrt/Variant.h"
#include "playlistbackup/M3UExporter.h"
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/M3UReader.h"
#include "playlistbackup/M3URows.h"
#include "playlistbackup/TvlM3U.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <future>

#include <limits>
#include <span>

using namespace tvl;
using tvl::test::FixtureDb;
using tvl::test::freshDir;

namespace {

// Returns the whole file, or the text "<missing>" when it cannot be opened, so a file that was
// never written fails every byte comparison (even one with an empty or header-only expectation)
// instead of comparing as empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes the parent folders first, so targets such as "Pop/07 c.mp3" inside a fresh folder can be
// written. ASSERT_TRUE in this void helper ends only the helper on failure; the calling test goes
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One fixture database with a fresh data folder and a fresh output folder per test. out ends in
// "/" because the tests build file names by appending to it, and m3u() hands that same text to the
// writer as its output base.
struct Library {
    FixtureDb db;
    // Passed to the TvlM3U constructor; the error log M3UImportError.log is later read from this
    // folder.
    QString data = freshDir(QStringLiteral("data"));
    QString out = freshDir(QStringLiteral("out")) + QLatin1Char('/');

    // Every call makes a new instance with its own ErrorCount, bound to the fixture database and
    // the output folder; a test that needs a clean count for each case calls it again.
    std::unique_ptr<TvlM3U> m3u()
    {
        auto m = std::make_unique<TvlM3U>(data);
        m->DbName = db.path();
        m->sM3UBasPath = out;
        return m;
    }
    // Walks the folder and its subfolders, hidden files included, so a name starting with a dot
    // (such as ".m3u") or a temporary left beside a target still shows up. Paths are relative to
    // folder and sorted, so they compare with QStringList literals whatever order the directory
    // gives.
    QStringList filesBelow(const QString &folder) const
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        files.sort();
        return files;
    }
};

// The two header lines of a file whose values needed no escape, each ended by CR LF; a playlist
// without entries is exactly these bytes.
const QByteArray kHeader = "#Tavolier-M3U https://tavolier.example/m3u\r\n#TVL:VER=1.0\r\n";
// The header of a file whose values hold escapes.
const QByteArray kEscapedHeader = "#Tavolier-M3U https://tavolier.example/m3u\r\n#TVL:VER=1.1\r\n";

} // namespace

// The field order the expected text pins down: TIT is title|artist|genre, VOL is
// Volume|Pitch|BPM|DTimeMsec, MIX is FrameStart|FrameStop|MixTime|MixIn|MixOut|eq, and the path
// line is Path and DName joined with no separator added.
TEST(M3UWriter, WritesTheBackupFormatByteForByte)
{
    Library lib;
    // The group id is made first and passed along, so the playlist belongs to a real group.
    const int nid = lib.db.addPlaylist(QStringLiteral("Morgen"), lib.db.addGroup(QStringLiteral("Rock")));
    // BPM is stored as text and DTimeMsec as a number, so the VOL line shows "120" bare but " 180
    // " with a blank on each side.
    const QString song = lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Song"),
                                         {{"FID", "100000000001"},
                                          {"Genre", "Rock"},
                                          {"BPM", "120"},
                                          {"DTimeMsec", 180},
                                          {"Path", "D:\\Music\\"},
                                          {"DName", "song.mp3"}});
    // MixIn, MixOut and eq are not given for this entry and come out as "Null" in its MIX line.
    lib.db.addEntry(nid, song,
                    {{"Volume", 5000}, {"Pitch", 0}, {"FrameStart", 0}, {"FrameStop", 700}, {"MixTime", 0}});
    // Umlauts, a "|" inside a title, a Null genre, a negative volume and a
    // title long enough to cross several print zones.
    const QString other = lib.db.addTrack(
        QStringLiteral("Die Ärzte"), QStringLiteral("Grüße | aus einem sehr langen Titel über Zonen hinweg"),
        {{"FID", "100000000002"},
         {"Genre", QVariant()},
         {"BPM", QVariant()},
         {"DTimeMsec", 240000},
         {"Path", "/music/ä/"},
         {"DName", "grüße.mp3"}});
    // The -1 volume has no blank before it, because the "-" takes the sign place: "-1 ". A Null
    // FrameStop prints as "Null", and "a;b" and "1;2" are texts, so they are written as they
    // stand.
    lib.db.addEntry(nid, other,
                    {{"Volume", -1},
                     {"Pitch", 12},
                     {"FrameStart", 5},
                     {"FrameStop", QVariant()},
                     {"MixTime", 3000},
                     {"MixIn", "a;b"},
                     {"MixOut", QVariant()},
                     {"eq", "1;2"}});

    // The spy records every Message signal, so the test can check that a clean write reports
    // nothing.
    auto m3u = lib.m3u();
    QSignalSpy messages(m3u.get(), &TvlM3U::Message);
    // A name without an extension gets ".m3u", giving backup.m3u. The third argument false writes
    // the full path line. The test expects false back from this successful write, with no error
    // counted and no message sent.
    EXPECT_FALSE(m3u->Rollwarden(nid, QStringLiteral("backup"), false));
    EXPECT_EQ(m3u->ErrorCount, 0);
    EXPECT_EQ(messages.count(), 0);

    // The "|" in the title is escaped, and the version line says so.
    const QString expected =
        QString::fromLatin1(kEscapedHeader) +
        QStringLiteral("#TVL:FID=100000000001\r\n"
                       "#TVL:TIT=Song|Band|Rock\r\n"
                       "#TVL:VOL= 5000 | 0 |120| 180 \r\n"
                       "#TVL:MIX= 0 | 700 | 0 |Null|Null|Null\r\n"
                       "D:\\Music\\song.mp3\r\n"
                       "#TVL:FID=100000000002\r\n"
                       "#TVL:TIT=Grüße \\| aus einem sehr langen Titel über Zonen hinweg|Die Ärzte|Null\r\n"
                       "#TVL:VOL=-1 | 12 |Null| 240000 \r\n"
                       "#TVL:MIX= 5 |Null| 3000 |a;b|Null|1;2\r\n"
                       "/music/ä/grüße.mp3\r\n");
    // Every character in this playlist fits Windows-1252, so the file must be exactly the expected
    // text in that encoding. On a mismatch, the written bytes are decoded for the failure message.
    const QByteArray written = readAll(lib.out + QStringLiteral("backup.m3u"));
    EXPECT_EQ(written, vbrt::toWindows1252(expected)) << vbrt::fromWindows1252(written).toStdString();

    // bLocalFile: the bare file name as path line.
    m3u->Rollwarden(nid, QStringLiteral("local.m3u"), true);
    const QByteArray local = readAll(lib.out + QStringLiteral("local.m3u"));
    EXPECT_TRUE(local.contains("\r\nsong.mp3\r\n")) << local.constData();
    EXPECT_FALSE(local.contains("D:\\Music"));
}

// The backup reads its rows one by one, straight into the file, and the
// backup job does so on several threads at once; the export reads them as
// M3URows. All must see the same values and make the same lines, whatever
// the values hold: the file each makes is compared with the bytes the format
// gives for these rows.
TEST(M3UWriter, RowsReadOneByOneMakeTheSameFileAsTheLoadedRows)
{
    // Checks four routes to one file: rows loaded as M3URows and written through M3UFile,
    // backupFile, six concurrent backupBytes calls, and a RowReader column by column.
    Library lib;
    // The name holds ":" and "/", which the backup's file name turns into "_" ("Grüße_ A_B.m3u").
    const int nid = lib.db.addPlaylist(QStringLiteral("Grüße: A/B"), lib.db.addGroup(QStringLiteral("G")));
    // One track's fields and the fields of its playlist entry. Keys the track map lacks fall back
    // to the fixture's own values.
    struct Entry {
        QVariantMap track;
        QVariantMap entry;
    } entries[] = {
        {{{"FID", "100000000091"},
          {"Genre", QVariant()},
          {"BPM", QVariant()},
          {"DTimeMsec", 180000},
          {"Path", QVariant()},
          {"DName", "eins.mp3"}},
         {{"Volume", -7000},
          {"Pitch", 0},
          {"FrameStart", 0},
          {"FrameStop", 0},
          {"MixTime", 0},
          {"MixIn", QVariant()},
          {"MixOut", QVariant()},
          {"eq", QVariant()}}},
        {{{"FID", "100000000092"},
          {"Genre", "Rock|Pop"},
          {"BPM", "0"},
          {"DTimeMsec", 0},
          {"Path", "/m/"},
          {"DName", "ä ö ü ß.mp3"}},
         {{"Volume", 0},
          {"Pitch", 2147483647},
          {"FrameStart", 0},
          {"FrameStop", -1},
          {"MixTime", 0},
          {"MixIn", QVariant()},
          {"MixOut", QVariant()},
          {"eq", "1;2;3"}}},
        {{{"FID", "100000000093"},
          {"Titel", "Łódź €"},
          {"Interpret", ""},
          {"Genre", "Pop"},
          {"BPM", "128"},
          {"DTimeMsec", 1},
          {"Path", "\\\\server\\share\\"},
          {"DName", "x.mp3"}},
         {{"Volume", 1},
          {"Pitch", -1},
          {"FrameStart", 2},
          {"FrameStop", 3},
          {"MixTime", 123456},
          {"MixIn", ""},
          {"MixOut", ""},
          {"eq", ""}}},
        {{{"FID", "100000000099"},
          {"Titel", QString(300, QLatin1Char('x'))},
          {"Genre", QVariant()},
          {"BPM", QVariant()},
          {"DTimeMsec", 2000},
          {"Path", "/p/"},
          {"DName", "y.mp3"}},
         {{"Volume", QVariant()},
          {"Pitch", QVariant()},
          {"FrameStart", 44100},
          {"FrameStop", QVariant()},
          {"MixTime", QVariant()}}},
    };
    // n numbers the default names: an entry that sets no Titel or Interpret becomes "Song n"/"Band
    // n". The fourth entry sets only Titel, so its artist is "Band 3".
    int n = 0;
    for (const Entry &e : entries) {
        const QVariantMap track = e.track;
        const QString fid =
            lib.db.addTrack(track.value("Interpret", QStringLiteral("Band %1").arg(n)).toString(),
                            track.value("Titel", QStringLiteral("Song %1").arg(n)).toString(), track);
        lib.db.addEntry(nid, fid, e.entry);
        ++n;
    }
    // The same track twice, and one whose track was deleted (not listed).
    lib.db.addEntry(nid, QStringLiteral("100000000091"),
                    {{"Volume", 0}, {"Pitch", 0}, {"FrameStart", 0}, {"FrameStop", 0}, {"MixTime", 0}});
    // The deleted track's entry is not in the expected text; the duplicate of 100000000091 is, as
    // the fifth entry, with its own entry values.
    lib.db.addEntry(nid, lib.db.addTrack(QStringLiteral("Gone"), QStringLiteral("x"), {{"DEL", true}}));

    // "Ł" has no Windows-1252 byte: the whole file is UTF-8.
    auto expected = [](bool local) {
        auto path = [local](const char *folder) { return local ? QString() : QString::fromUtf8(folder); };
        return (QStringLiteral(
                    "#Tavolier-M3U https://tavolier.example/m3u\r\n#TVL:VER=1.1\r\n"
                    "#TVL:FID=100000000091\r\n#TVL:TIT=Song 0|Band 0|Null\r\n"
                    "#TVL:VOL=-7000 | 0 |Null| 180000 \r\n#TVL:MIX= 0 | 0 | 0 |Null|Null|Null\r\n") +
                path("Null") +
                QStringLiteral(
                    "eins.mp3\r\n"
                    "#TVL:FID=100000000092\r\n#TVL:TIT=Song 1|Band 1|Rock\\|Pop\r\n"
                    "#TVL:VOL= 0 | 2147483647 |0| 0 \r\n#TVL:MIX= 0 |-1 | 0 |Null|Null|1;2;3\r\n") +
                path("/m/") +
                QStringLiteral("ä ö ü ß.mp3\r\n"
                               "#TVL:FID=100000000093\r\n#TVL:TIT=Łódź €||Pop\r\n"
                               "#TVL:VOL= 1 |-1 |128| 1 \r\n#TVL:MIX= 2 | 3 | 123456 |||\r\n") +
                path("\\\\server\\share\\") + QStringLiteral("x.mp3\r\n#TVL:FID=100000000099\r\n#TVL:TIT=") +
                QString(300, QLatin1Char('x')) +
                QStringLiteral(
                    "|Band 3|Null\r\n"
                    "#TVL:VOL=Null|Null|Null| 2000 \r\n#TVL:MIX= 44100 |Null|Null|Null|Null|Null\r\n") +
                path("/p/") +
                QStringLiteral("y.mp3\r\n"
                               "#TVL:FID=100000000091\r\n#TVL:TIT=Song 0|Band 0|Null\r\n"
                               "#TVL:VOL= 0 | 0 |Null| 180000 \r\n#TVL:MIX= 0 | 0 | 0 |Null|Null|Null\r\n") +
                path("Null") + QStringLiteral("eins.mp3\r\n"))
            .toUtf8()
            .toStdString();
    };

    auto m3u = lib.m3u();
    // Five rows: the four entries plus the duplicate; the entry of the deleted track is left out.
    const QList<M3URow> rows = M3URows::load(lib.db.path(), nid);
    ASSERT_EQ(rows.size(), 5);
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local file names" : "full paths");
        // The file is built by hand from the loaded rows, the way the export writes it: header,
        // #TVL lines, then a path line made from valueText, so a Null Path prints "Null" exactly
        // as in the backup.
        M3UFile loaded;
        loaded.addHeader();
        for (const M3URow &row : rows) {
            loaded.addTvlLines(row, false);
            const QString dname = M3UFile::valueText(row.value(QStringLiteral("DName")));
            loaded.addLine(local ? dname : M3UFile::valueText(row.value(QStringLiteral("Path"))) + dname);
        }
        EXPECT_EQ(loaded.bytes().toStdString(), expected(local));
        // backupFile with an empty name must give the same bytes, and its target is named from the
        // playlist.
        EXPECT_EQ(m3u->backupFile(nid, QString(), local).bytes.toStdString(), expected(local));
        EXPECT_EQ(m3u->backupFile(nid, QString(), local).target, lib.out + QStringLiteral("Grüße_ A_B.m3u"));

        // The backup job's threads, each on a connection of its own.
        M3URows::EntrySources sources(lib.db.path(), 2);
        std::vector<std::future<QByteArray>> made;
        for (int i = 0; i < 6; ++i)
            made.push_back(std::async(std::launch::async, [&] { return sources.backupBytes(nid, local); }));
        for (auto &bytes : made)
            EXPECT_EQ(bytes.get().toStdString(), expected(local));
    }

    // The reader's values must match valuesOf for every column in type as well as in value, since
    // the type decides how valueText prints it: a number gets blanks around it, a text does not.
    jet::Database db = lib.db.open();
    const std::unique_ptr<jet::RowReader> reader = M3URows::reader(db);
    const M3URows::ValueColumns columns(*reader);
    // The reader is bound to this playlist and must give its rows in the same order as the loaded
    // list, with none left over.
    reader->run({nid});
    for (const M3URow &row : rows) {
        ASSERT_TRUE(reader->next());
        const M3UFile::Values got = columns.values(*reader);
        const M3UFile::Values want = M3UFile::valuesOf(row);
        for (int c = 0; c < M3UFile::ColumnCount; ++c) {
            EXPECT_EQ(got[c].metaType(), want[c].metaType()) << row.position << " " << c;
            EXPECT_EQ(got[c], want[c]) << row.position << " " << c;
        }
    }
    EXPECT_FALSE(reader->next());
}

// Texts and whole numbers are written without the print conversion, for
// every kind of value the database hands over: a text as it stands, Null as
// "Null", a number between its sign place (a blank or "-") and a blank.
TEST(M3UWriter, ValuesAreWrittenAsPrinted)
{
    // Each value with the exact text valueText gives for it. A Null variant prints "Null", while a
    // Null or empty QString prints nothing. Whole and decimal numbers both get the sign place and
    // a trailing blank, so 7 becomes " 7 " and -0.125 becomes "-0.125 ".
    const struct {
        QVariant value;
        QString written;
    } cases[] = {
        {QVariant(), QStringLiteral("Null")},
        {QVariant(QString()), QString()},
        {QVariant(QStringLiteral("")), QString()},
        {QVariant(QStringLiteral(" Grüße | €  ")), QStringLiteral(" Grüße | €  ")},
        {QVariant(0), QStringLiteral(" 0 ")},
        {QVariant(7), QStringLiteral(" 7 ")},
        {QVariant(-1), QStringLiteral("-1 ")},
        {QVariant(std::numeric_limits<int>::max()), QStringLiteral(" 2147483647 ")},
        {QVariant(std::numeric_limits<int>::min()), QStringLiteral("-2147483648 ")},
        {QVariant(qlonglong(3000000000LL)), QStringLiteral(" 3000000000 ")},
        {QVariant(qlonglong(-3000000000LL)), QStringLiteral("-3000000000 ")},
        {QVariant(2.5), QStringLiteral(" 2.5 ")},
        {QVariant(-0.125), QStringLiteral("-0.125 ")},
        {QVariant(true), QStringLiteral("True")},
        {QVariant(QDateTime(QDate(2024, 1, 15), QTime(10, 0, 5))), QStringLiteral("2024-01-15 10:00:05")},
        {QVariant(QByteArray("bytes")), QStringLiteral("bytes")},
        // A line break inside a value would end the line: written as blanks.
        {QVariant(QStringLiteral("a\r\nb\rc\nd")), QStringLiteral("a  b c d")},
    };
    // appendValueText must add the same text after what the string already holds and leave the
    // leading "x" untouched.
    for (const auto &c : cases) {
        EXPECT_EQ(M3UFile::valueText(c.value).toStdString(), c.written.toStdString());
        QString appended = QStringLiteral("x");
        M3UFile::appendValueText(appended, c.value);
        EXPECT_EQ(appended.toStdString(), (QStringLiteral("x") + c.written).toStdString());
    }
}

// Ł and € make the file UTF-8, with no byte-order mark in front.
TEST(M3UWriter, TextsWindows1252CannotHoldMakeTheWholeFileUtf8)
{
    Library lib;
    const int nid = lib.db.addPlaylist(QStringLiteral("Welt"), lib.db.addGroup(QStringLiteral("G")));
    // The track sets no Genre, so the TIT line ends in "Null".
    lib.db.addEntry(nid, lib.db.addTrack(QStringLiteral("Łódź"), QStringLiteral("Grüße €"),
                                         {{"FID", "100000000003"}, {"Path", "/m/"}, {"DName", "ł.mp3"}}));
    lib.m3u()->Rollwarden(nid, QStringLiteral("w"), false);
    const QByteArray bytes = readAll(lib.out + QStringLiteral("w.m3u"));
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")); // no byte-order mark
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(QStringLiteral("#TVL:TIT=Grüße €|Łódź|Null\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("/m/ł.mp3\r\n")));
    // No "?" is in the input, so one in the file would mean a character was replaced instead of
    // encoded.
    EXPECT_FALSE(bytes.contains('?'));
}

// Whether a path line alone gives folder and name back, for folders that
// end with their separator (nearly every path) as for those that do not.
// Each case is folder and name with "*" between them. A path line reads
// back when its last separator is no folder's, when backslashes name the
// folders, and when a folder without its separator runs on into the name;
// it does not with a backslash in a folder of a "/" path (a root keeps its
// separator: "/:\\" is one) or in a name, with blanks the import trims, as a
// comment or blank line, with "|" or a line break.
TEST(M3UWriter, APathLineReadsBackUnlessItsFolderOrNameWouldComeBackOtherwise)
{
    const char16_t *const readBack[] = {u"/musik/*a.mp3",  u"C:\\Musik\\*a.mp3",
                                        u"C:\\*a.mp3",     u"/*a.mp3",
                                        u"*a.mp3",         u"*",
                                        u"/musik\\*a.mp3", u"C:\\mu\\sik\\*a.mp3",
                                        u"/musik*/a.mp3",  u"/musik/a* b.mp3",
                                        u"/musik/a *b.mp3"};
    const char16_t *const comesBackOtherwise[] = {u"/mu\\sik/*a.mp3", u"/:\\*a.mp3",      u"/musik/*a\\b.mp3",
                                                  u"/musik/* a.mp3",  u"/musik/*a.mp3 ",  u"#musik/*a.mp3",
                                                  u" /musik/*a.mp3",  u"*#a.mp3",         u"/musik/*a|b.mp3",
                                                  u"/mu\nsik/*a.mp3", u"/mu\\sik*/a.mp3", u"/musik*/ a.mp3"};
    for (const bool expected : {true, false}) {
        const std::span<const char16_t *const> paths =
            expected ? std::span<const char16_t *const>(readBack)
                     : std::span<const char16_t *const>(comesBackOtherwise);
        for (const char16_t *const path : paths) {
            // The ASSERT catches a case string with more or fewer than one "*" before its parts
            // are used.
            const QStringList parts = QString::fromUtf16(path).split(QLatin1Char('*'));
            ASSERT_EQ(parts.size(), 2);
            EXPECT_EQ(M3UFile::pathReadsBack(parts[0], parts[1]), expected)
                << parts[0].toStdString() << " | " << parts[1].toStdString();
        }
    }
}

// What the backup writes, the reader reads back: every value the reader takes
// is the value written, and nothing in one entry's values can break its
// lines or reach the entry after it.
TEST(M3UWriter, EveryEntryReadsBackAsItWasWritten)
{
    Library lib;
    const int grid = lib.db.addGroup(QStringLiteral("G"));
    // What M3UReader is expected to give for an entry. Datei is the full path; Path is the folder
    // without its trailing separator ("/musik/Ä/" comes back as "/musik/Ä"); DName is the name.
    struct Read {
        QString FID;
        qint32 Volume, Pitch, FrameStart, FrameStop, MixTime;
        QString MixIn, MixOut, eq, Datei, Path, DName;
    };
    // Fills the eight entry columns in one fixed order, so a case states only its values.
    auto entryValues = [](QVariant volume, QVariant pitch, QVariant start, QVariant stop, QVariant mixTime,
                          QVariant mixIn, QVariant mixOut, QVariant eq) {
        return QVariantMap{{"Volume", volume},   {"Pitch", pitch}, {"FrameStart", start}, {"FrameStop", stop},
                           {"MixTime", mixTime}, {"MixIn", mixIn}, {"MixOut", mixOut},    {"eq", eq}};
    };
    // Titles and artists of several thousand characters, to show that a long line still reads back
    // whole.
    const QString longTitle(5000, QLatin1Char('t'));
    const QString longArtist(3000, QLatin1Char('i'));
    // In the "Null values" case a Null number reads back as 0 and a Null text as empty; the
    // extreme case sets each 32-bit bound.
    const struct Case {
        const char *name;
        QVariantMap track;
        QVariantMap entry;
        Read read;
    } cases[] = {
        {"umlauts (Windows-1252)",
         {{"FID", "200000000001"},
          {"Titel", "Grüße"},
          {"Interpret", "Die Ärzte"},
          {"Genre", "Schläger"},
          {"Path", "/musik/Ä/"},
          {"DName", "grüße ß.mp3"}},
         entryValues(5000, -3, 10, 700, 2000, "1;2", "ö", "5,5"),
         {"200000000001", 5000, -3, 10, 700, 2000, "1;2", "ö", "5,5", "/musik/Ä/grüße ß.mp3", "/musik/Ä",
          "grüße ß.mp3"}},
        {"characters Windows-1252 lacks (the whole file UTF-8)",
         {{"FID", "200000000002"},
          {"Titel", "Łódź"},
          {"Interpret", "Ørsted €"},
          {"Path", "/musik/Łódź/"},
          {"DName", "żółw ä.mp3"}},
         entryValues(1, 2, 3, 4, 5, "ł", "ä", "€"),
         {"200000000002", 1, 2, 3, 4, 5, "ł", "ä", "€", "/musik/Łódź/żółw ä.mp3", "/musik/Łódź",
          "żółw ä.mp3"}},
        {"Windows-1252 text whose bytes are valid UTF-8",
         {{"FID", "200000000003"}, {"Titel", "Ã¤"}, {"Path", "/musik/Ã¼/"}, {"DName", "Ã¤.mp3"}},
         entryValues(6, 0, 0, 1, 0, "Â°", "x", "y"),
         {"200000000003", 6, 0, 0, 1, 0, "Â°", "x", "y", "/musik/Ã¼/Ã¤.mp3", "/musik/Ã¼", "Ã¤.mp3"}},
        {"\"|\" in title, artist and genre",
         {{"FID", "200000000004"},
          {"Titel", "A | B"},
          {"Interpret", "|"},
          {"Genre", "Rock|Pop"},
          {"Path", "/musik/"},
          {"DName", "ab.mp3"}},
         entryValues(7, 8, 9, 10, 11, "i", "o", "e"),
         {"200000000004", 7, 8, 9, 10, 11, "i", "o", "e", "/musik/ab.mp3", "/musik", "ab.mp3"}},
        {"Null values",
         {{"FID", "200000000005"},
          {"Genre", QVariant()},
          {"BPM", QVariant()},
          {"DTimeMsec", QVariant()},
          {"Path", "/musik/"},
          {"DName", "n.mp3"}},
         entryValues(QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
                     QVariant()),
         {"200000000005", 0, 0, 0, 0, 0, "", "", "", "/musik/n.mp3", "/musik", "n.mp3"}},
        {"line breaks in title, artist, genre, mix values and path",
         {{"FID", "200000000006"},
          {"Titel", "Zeile 1\r\nZeile 2"},
          {"Interpret", "a\nb"},
          {"Genre", "c\rd"},
          {"Path", "/musik/neu\nes/"},
          {"DName", "x\r\ny.mp3"}},
         entryValues(9, 0, 0, 100, 0, "in\nout", "\r", "e\r\nq"),
         // The path comes back exactly, line breaks and all (the path line
         // itself, plain M3U, has them as blanks).
         {"200000000006", 9, 0, 0, 100, 0, "in\nout", "\r", "e\r\nq", "/musik/neu\nes/x\r\ny.mp3",
          "/musik/neu\nes", "x\r\ny.mp3"}},
        {"separators, backslashes, blanks and the text NULL in the mix values",
         {{"FID", "200000000008"}, {"Titel", " | "}, {"Path", "/musik/"}, {"DName", "s.mp3"}},
         entryValues(-2147483647 - 1, 2147483647, -1, 2147483647, -2147483647 - 1, "in|x", "NULL",
                     "  a\\|b  "),
         {"200000000008", -2147483647 - 1, 2147483647, -1, 2147483647, -2147483647 - 1, "in|x", "NULL",
          "  a\\|b  ", "/musik/s.mp3", "/musik", "s.mp3"}},
        {"backslashes and blanks only",
         {{"FID", "200000000009"}, {"Path", "/musik/"}, {"DName", "b.mp3"}},
         entryValues(1, 1, 1, 1, 1, "\\", "   ", "x\\"),
         {"200000000009", 1, 1, 1, 1, 1, "\\", "   ", "x\\", "/musik/b.mp3", "/musik", "b.mp3"}},
        {"a long title and artist",
         {{"FID", "200000000007"},
          {"Titel", longTitle},
          {"Interpret", longArtist},
          {"Path", "/musik/"},
          {"DName", "lang.mp3"}},
         entryValues(3, -2, 1, 2, 3, "a", "b", "c"),
         {"200000000007", 3, -2, 1, 2, 3, "a", "b", "c", "/musik/lang.mp3", "/musik", "lang.mp3"}},
    };
    const QString plain =
        lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Song"),
                        {{"FID", "200000000099"}, {"Path", "/musik/"}, {"DName", "plain.mp3"}});
    // Expected values of the plain entry that follows every case; each of its fields differs from
    // the case values, so anything that spills over shows.
    const Read plainRead{"200000000099",     42,       1,          2, 3, 4, "a", "b", "c",
                         "/musik/plain.mp3", "/musik", "plain.mp3"};
    // Compares field by field, so a failure names the field that differs.
    auto expectRead = [](const M3UEntry &got, const Read &want) {
        EXPECT_EQ(got.FID, want.FID);
        EXPECT_EQ(got.Volume, want.Volume);
        EXPECT_EQ(got.Pitch, want.Pitch);
        EXPECT_EQ(got.FrameStart, want.FrameStart);
        EXPECT_EQ(got.FrameStop, want.FrameStop);
        EXPECT_EQ(got.MixTime, want.MixTime);
        EXPECT_EQ(got.MixIn, want.MixIn);
        EXPECT_EQ(got.MixOut, want.MixOut);
        EXPECT_EQ(got.eq, want.eq);
        EXPECT_EQ(got.Datei, want.Datei);
        EXPECT_EQ(got.Path, want.Path);
        EXPECT_EQ(got.DName, want.DName);
    };
    auto m3u = lib.m3u();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a playlist of its own, named after the case, in the one group; the plain
        // track is shared by every playlist.
        const int nid = lib.db.addPlaylist(QString::fromUtf8(c.name), grid);
        lib.db.addEntry(nid,
                        lib.db.addTrack(c.track.value("Interpret", "Band").toString(),
                                        c.track.value("Titel", "Song").toString(), c.track),
                        c.entry);
        // A plain entry after it: nothing of the first may spill into it.
        lib.db.addEntry(nid, plain, entryValues(42, 1, 2, 3, 4, "a", "b", "c"));
        M3UReader reader;
        // The backup's bytes go straight to the reader, so only the format links writer and
        // reader.
        reader.read(m3u->backupFile(nid, QStringLiteral("rt"), false).bytes);
        // Exactly two entries: nothing in the first entry's values opened a third.
        ASSERT_EQ(reader.entries().size(), 2);
        expectRead(reader.entries()[0], c.read);
        expectRead(reader.entries()[1], plainRead);
    }
}

// A value the line could not carry as it stands is escaped, and only then:
// a file whose values need no escape is the earlier version's, byte for
// byte. Every text comes back exactly, in both forms the writers use (the
// backup's, and the export's with Null as nothing), a NUL included.
TEST(M3UWriter, ValuesAreEscapedOnlyWhereTheyMustBe)
{
    // Sets only the columns these cases need; every other column stays Null. MixIn, MixOut and eq
    // carry the text under test.
    auto values = [](QVariant mixIn, QVariant mixOut, QVariant eq) {
        M3UFile::Values v;
        v[M3UFile::FID] = QStringLiteral("100000000001");
        v[M3UFile::Volume] = 5000;
        v[M3UFile::Path] = QStringLiteral("/m/");
        v[M3UFile::DName] = QStringLiteral("a.mp3");
        v[M3UFile::MixIn] = mixIn;
        v[M3UFile::MixOut] = mixOut;
        v[M3UFile::Eq] = eq;
        return v;
    };
    // plain selects the export's form of the #TVL lines (Null as nothing) instead of the backup's.
    auto fileOf = [](const M3UFile::Values &v, bool plain) {
        M3UFile file;
        file.addHeader();
        file.addTvlLines(v, plain);
        file.addLine(QStringLiteral("/m/a.mp3"));
        return file.bytes();
    };
    // Values that need no escape leave the version-1.0 header and write "a b" as it stands, inner
    // blank included.
    const QByteArray untouched =
        fileOf(values(QStringLiteral("in"), QVariant(), QStringLiteral("a b")), false);
    EXPECT_TRUE(untouched.startsWith(kHeader)) << untouched.constData();
    EXPECT_TRUE(untouched.contains("#TVL:MIX=Null|Null|Null|in|Null|a b\r\n")) << untouched.constData();

    // Escapes as written: "|" as "\|", CR and LF as "\r" and "\n", a NUL as "\0", a backslash
    // doubled, and a leading or trailing blank as "\s" (inner blanks stay). "NULL" becomes "NUL\L"
    // in any case, so it cannot read back as Null.
    const struct {
        QString text;
        QByteArray written;
    } cases[] = {
        {QStringLiteral("in|x"), "in\\|x"},
        {QStringLiteral("a\r\nb"), "a\\r\\nb"},
        {QStringLiteral("NULL"), "NUL\\L"},
        {QStringLiteral("null"), "nul\\l"},
        {QStringLiteral(" a b "), "\\sa b\\s"},
        {QStringLiteral("  "), "\\s\\s"},
        {QStringLiteral("C:\\eq\\"), "C:\\\\eq\\\\"},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "a\\0b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        for (const bool plain : {false, true}) {
            // The text goes into MixIn and eq, with an empty MixOut between them. eq is the last
            // field, so its escaped form must appear between a "|" and the line's CR LF.
            const QByteArray bytes = fileOf(values(c.text, QString(), c.text), plain);
            EXPECT_TRUE(bytes.startsWith(kEscapedHeader)) << bytes.constData();
            EXPECT_TRUE(bytes.contains("|" + c.written + "\r\n")) << bytes.constData();
            M3UReader reader;
            reader.read(bytes);
            ASSERT_EQ(reader.entries().size(), 1);
            // MixIn and eq come back equal to the raw text in both forms, and Volume keeps its
            // value, so the escape moved nothing on the line.
            EXPECT_EQ(reader.entries()[0].MixIn, c.text);
            EXPECT_EQ(reader.entries()[0].MixOut, QString());
            EXPECT_EQ(reader.entries()[0].eq, c.text);
            EXPECT_EQ(reader.entries()[0].Volume, 5000);
        }
    }
}

// A playlist without a name gives no file name: the backup writer refuses it
// as the export does (20002, no file), rather than write a hidden ".m3u" that
// the next playlist without a name would replace.
TEST(M3UWriter, APlaylistWithoutANameIsRefusedByBackupAndExport)
{
    // Three writers are run against each kind of missing name: Null, empty, and blanks only.
    Library lib;
    const int grid = lib.db.addGroup(QStringLiteral("G"));
    const QString fid = lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Song"));
    auto m3u = lib.m3u();
    // The template uses only the title, so an export's file name could come from nothing but the
    // playlist name.
    m3u->Template = QStringLiteral("%N");
    // The backup, the template export, and the old export with folder kind "genre".
    const std::function<void(int)> writers[] = {
        [&](int nid) { m3u->Rollwarden(nid, QString(), false); },
        [&](int nid) { m3u->RollwardenFiles(nid, QString(), QString()); },
        [&](int nid) { m3u->RollwardenFilesOld(nid, QStringLiteral("genre"), QString()); },
    };
    for (const QVariant &name : {QVariant(), QVariant(QString()), QVariant(QStringLiteral("  "))}) {
        SCOPED_TRACE(name.isNull() ? "Null" : "blank");
        // The playlist is made with a name, and the extra map then replaces Name with the value
        // under test.
        const int nid = lib.db.addPlaylist(QStringLiteral("x"), grid, {{"Name", name}});
        lib.db.addEntry(nid, fid);
        for (const auto &write : writers) {
            // A new spy for each call counts only that call's messages. ErrorCount is 1 after
            // every call though the instance is reused, so each call starts its own count from
            // zero.
            QSignalSpy messages(m3u.get(), &TvlM3U::Message);
            write(nid);
            EXPECT_EQ(m3u->ErrorCount, 1);
            ASSERT_EQ(messages.count(), 1);
            EXPECT_EQ(messages[0][0].toInt(), 20002);
            // filesBelow includes hidden names, so a stray ".m3u" would show here.
            EXPECT_TRUE(lib.filesBelow(lib.out).isEmpty())
                << lib.filesBelow(lib.out).join(u' ').toStdString();
        }
    }
}

TEST(M3UWriter, FileNamesAndEmptyPlaylists)
{
    Library lib;
    const int grid = lib.db.addGroup(QStringLiteral("G"));
    const int empty = lib.db.addPlaylist(QStringLiteral("Leer"), grid);
    // Surrounding blanks are trimmed and "/" and "*" become "_", giving "A_B_C.m3u" when no name
    // is given.
    const int named = lib.db.addPlaylist(QStringLiteral(" A/B*C "), grid);
    lib.db.addEntry(named, lib.db.addTrack(QStringLiteral("x"), QStringLiteral("y")));
    auto m3u = lib.m3u();

    struct Case {
        const char *given;
        const char *file;
    } cases[] = {
        {"list", "list.m3u"}, {"list.M3U", "list.M3U"}, {"list.txt", "list.txt.m3u"}, {"", "A_B_C.m3u"}};
    for (const Case &c : cases) {
        m3u->Rollwarden(named, QString::fromUtf8(c.given), false);
        EXPECT_TRUE(QFileInfo::exists(lib.out + QString::fromUtf8(c.file))) << c.given;
    }

    // Without entries but with a name: the two header lines only.
    m3u->Rollwarden(empty, QStringLiteral("leer"), false);
    EXPECT_EQ(readAll(lib.out + QStringLiteral("leer.m3u")), kHeader);

    // Without entries and without a name there is nothing to name the file:
    // reported as a file error, logged, and no file.
    QSignalSpy messages(m3u.get(), &TvlM3U::Message);
    // The file count is taken before the call, so it can be shown that the refused call wrote
    // nothing.
    const int before = int(QDir(lib.out).entryList(QDir::Files).size());
    m3u->Rollwarden(empty, QString(), false);
    EXPECT_EQ(m3u->ErrorCount, 1);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toInt(), 20002);
    // The third signal argument names where the error came from.
    EXPECT_EQ(messages[0][2].toString(), QStringLiteral("TvlM3U.Rollwarden"));
    EXPECT_EQ(int(QDir(lib.out).entryList(QDir::Files).size()), before);
    // The message is also appended to M3UImportError.log in the data folder.
    const QString log = QString::fromUtf8(readAll(lib.data + QStringLiteral("/M3UImportError.log")));
    // Zones of 14 columns: date+time fill two, then the number with its blanks.
    EXPECT_EQ(log.mid(28, 14), QStringLiteral(" 20002        "));
    EXPECT_EQ(log.mid(42, 14), QStringLiteral("Datei Fehler  "));
    // The source name is longer than one zone; the check sees it followed by a blank.
    EXPECT_EQ(log.mid(56, 18), QStringLiteral("TvlM3U.Rollwarden "));
    EXPECT_TRUE(log.endsWith(QStringLiteral("\r\n")));
}

// A save that fails must leave the old file as it was.
TEST(M3UWriter, AFailedWriteLeavesThePreviousFile)
{
    Library lib;
    const int nid = lib.db.addPlaylist(QStringLiteral("P"), lib.db.addGroup(QStringLiteral("G")));
    lib.db.addEntry(nid, lib.db.addTrack(QStringLiteral("x"), QStringLiteral("y")));
    writeFile(lib.out + QStringLiteral("p.m3u"), "previous backup");
    // The hook answers true for every path, so every save fails. It is cleared right after the
    // call, because it would also hit every later save.
    M3UFile::setSaveFault([](const QString &) { return true; });
    auto m3u = lib.m3u();
    m3u->Rollwarden(nid, QStringLiteral("p"), false);
    M3UFile::setSaveFault(nullptr);
    EXPECT_EQ(m3u->ErrorCount, 1);
    EXPECT_EQ(readAll(lib.out + QStringLiteral("p.m3u")), QByteArray("previous backup"));
    // The output folder holds p.m3u and nothing else, so the failed save left no temporary file
    // beside it.
    EXPECT_EQ(QDir(lib.out).entryList(QDir::Files),
              QStringList{QStringLiteral("p.m3u")}); // no temporary left
}

TEST(M3UClass, FrameFlagsAndNewPlaylists)
{
    Library lib;
    // The state of a new instance: no errors, no stop request, #TVL lines on.
    TvlM3U fresh(lib.data);
    EXPECT_EQ(fresh.ErrorCount, 0);
    EXPECT_FALSE(fresh.bExit);
    EXPECT_TRUE(fresh.bM3uTavolier);
    EXPECT_EQ(fresh.GetMessageText(10004), QStringLiteral("Fehlerhafe MP3"));
    EXPECT_EQ(fresh.GetMessageText(10001), QStringLiteral("Path nicht gefunden"));
    // A number with no text of its own gets this fallback text.
    EXPECT_EQ(fresh.GetMessageText(10006), QStringLiteral("MessageText - Undef"));
    // A Null variant gives an empty text, not "Null"; each file-name character in "a:b?c" becomes
    // "_".
    EXPECT_EQ(TvlM3U::ReplaceValueChars(vbrt::Variant::Null(), TvlM3U::FileNameChars(), QStringLiteral("_")),
              QString());
    EXPECT_EQ(TvlM3U::ReplaceValueChars(vbrt::Variant("a:b?c"), TvlM3U::FileNameChars(), QStringLiteral("_")),
              QStringLiteral("a_b_c"));

    // A database that cannot be opened gives false here.
    fresh.DbName = lib.db.path() + QStringLiteral(".missing");
    EXPECT_FALSE(fresh.IsChangePlaylist());

    auto m3u = lib.m3u();
    const int grid = lib.db.addGroup(QStringLiteral("G"));
    // Two playlists with sicherung off. ChangeAllPlaylist returns false, yet afterwards
    // IsChangePlaylist is true and no row still has sicherung 0.
    lib.db.addPlaylist(QStringLiteral("a"), grid, {{"sicherung", false}});
    lib.db.addPlaylist(QStringLiteral("b"), grid, {{"sicherung", false}});
    EXPECT_FALSE(m3u->IsChangePlaylist());
    EXPECT_FALSE(m3u->ChangeAllPlaylist());
    EXPECT_TRUE(m3u->IsChangePlaylist());
    {
        jet::Database db = lib.db.open();
        jet::Recordset rs =
            db.OpenRecordset(QStringLiteral("select count(*) as n from pl_name where sicherung = 0"));
        EXPECT_EQ(rs.Fields(QStringLiteral("n")).AsLong(), 0);
    }

    // The new playlist's NID is positive, its SID equals that NID, and the name and group are
    // stored as given.
    const qint32 nid = m3u->CreatePlaylist(QStringLiteral("Neu"), vbrt::Variant(grid));
    ASSERT_GT(nid, 0);
    jet::Database db = lib.db.open();
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from pl_name where NID = ?"), {nid});
    EXPECT_EQ(rs.Fields(QStringLiteral("SID")).AsLong(), nid);
    EXPECT_EQ(rs.Fields(QStringLiteral("Name")).AsText(), QStringLiteral("Neu"));
    EXPECT_EQ(rs.Fields(QStringLiteral("GRID")).AsLong(), grid);

    // With a database that cannot be opened, CreatePlaylist returns 0.
    TvlM3U broken(lib.data);
    broken.DbName = lib.db.path() + QStringLiteral(".missing");
    EXPECT_EQ(broken.CreatePlaylist(QStringLiteral("x"), vbrt::Variant(1)), 0);
}

TEST(M3UTemplate, SamplesAndRowValues)
{
    Library lib;
    auto m3u = lib.m3u();
    struct Case {
        const char *tmpl;
        // With no row, every placeholder writes its own sample word and ".mp3" is added. Empty and
        // blank-only folder parts drop out, so "a//b/ /c" becomes "a/b/c.mp3".
        const char *sample;
    } samples[] = {
        {"%G/%I/%TP - %N", "Genre/Interpret/01 - Titel.mp3"},
        {"%gn\\%n", "Gruppenname/Titel.mp3"},
        {"%P/%A/%O", "Playlistname/Album/Original-Dateiname.mp3"},
        {"%TO-%TP", "01-01.mp3"},
        {"a//b/ /c", "a/b/c.mp3"},
    };
    // 12 is the entry count: the %TP number gets as many digits as that count, two here.
    for (const Case &c : samples)
        EXPECT_EQ(m3u->Template2Path(QString::fromUtf8(c.tmpl), nullptr, 12), QString::fromUtf8(c.sample))
            << c.tmpl;
    // Samples make neither files nor folders.
    EXPECT_TRUE(lib.filesBelow(lib.out).isEmpty());
    EXPECT_TRUE(
        QDir(lib.out).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()); // samples make no folder

    M3URow row;
    row.position = 3;
    // Values are looked up by lower-case keys. "/" and ":" inside a value become "_", so no value
    // adds a folder.
    row.values = {{"genre", "Rock"}, {"interpret", "Nord/Sued"}, {"titel", "Live: Paris"},
                  {"track", "5"},    {"groupname", "50%Groove"}, {"dname", "song.mp3"}};
    EXPECT_EQ(m3u->Template2Path(QStringLiteral("%G/%I/%TP - %N"), &row, 12),
              QStringLiteral("Rock/Nord_Sued/03 - Live_ Paris.mp3"));
    // With a row, the folders of the path are made below the export folder.
    EXPECT_TRUE(QFileInfo(lib.out + QStringLiteral("Rock/Nord_Sued")).isDir());
    // The %TP width follows the count: position 3 of 150 is "003", of 1000 is "0003".
    EXPECT_EQ(m3u->Template2Path(QStringLiteral("%TP"), &row, 150), QStringLiteral("003.mp3"));
    EXPECT_EQ(m3u->Template2Path(QStringLiteral("%TP"), &row, 1000), QStringLiteral("0003.mp3"));
    // %TO pads the track value "5" to the width of 12, giving "05".
    EXPECT_EQ(m3u->Template2Path(QStringLiteral("%TO"), &row, 12), QStringLiteral("05.mp3"));
    // ".mp3" is added even after a DName that already ends in it.
    EXPECT_EQ(m3u->Template2Path(QStringLiteral("%O"), &row, 12), QStringLiteral("song.mp3.mp3"));
    // A value holding a placeholder is expanded by a later step.
    EXPECT_EQ(m3u->Template2Path(QStringLiteral("%GN"), &row, 12), QStringLiteral("50Rockroove.mp3"));

    // A track that is no number stops the expansion: reported, empty path.
    row.values.insert(QStringLiteral("track"), QStringLiteral("x"));
    EXPECT_EQ(m3u->Template2Path(QStringLiteral("%TO"), &row, 12), QString());
    EXPECT_EQ(m3u->ErrorCount, 1);
}

TEST(M3UTemplate, LibraryTextsNeverLeaveTheExportFolder)
{
    Library lib;
    auto m3u = lib.m3u();
    // Texts that would name the folder itself, its parents, or an absolute path if they reached
    // the file system unchanged.
    const char *hostile[] = {"..",        "../..", "../../etc", "/etc/passwd",
                             "..\\..\\x", ".",     " .. ",      "a/../../b"};
    for (const char *text : hostile) {
        M3URow row;
        row.position = 1;
        // Every field a template can use holds the same text, so each placeholder is tried with
        // it.
        row.values = {{"genre", text}, {"interpret", text}, {"titel", text}, {"album", text},
                      {"dname", text}, {"groupname", text}, {"plname", text}};
        for (const char *tmpl : {"%G/%I/%N", "%A/%O", "%GN/%P/%TP", "%N"}) {
            // Whatever the template gives must be non-empty, must stay below the cleaned export
            // folder, and must have no part that trims to "." or "..".
            const QString path = m3u->Template2Path(QString::fromUtf8(tmpl), &row, 5);
            ASSERT_FALSE(path.isEmpty()) << text << " " << tmpl;
            const QString full = QDir::cleanPath(lib.out + path);
            EXPECT_TRUE(full.startsWith(QDir::cleanPath(lib.out) + QLatin1Char('/')))
                << text << " " << tmpl << " -> " << path.toStdString();
            for (const QString &part : path.split(QLatin1Char('/')))
                EXPECT_TRUE(part.trimmed() != QStringLiteral("..") && part.trimmed() != QStringLiteral("."))
                    << path.toStdString();
        }
    }
    // Nothing was made outside the export folder's own tree.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(lib.out).dir().absolutePath() + QStringLiteral("/etc")));
}

TEST(M3UExport, CopiesFilesWithTemplatePathsWithoutReplacingAny)
{
    Library lib;
    const QString music = freshDir(QStringLiteral("music")) + QLatin1Char('/');
    writeFile(music + QStringLiteral("a.mp3"), "AAA");
    writeFile(music + QStringLiteral("b.mp3"), "BBB");
    writeFile(music + QStringLiteral("c.mp3"), "CCC");
    // The ":" in the playlist name gives the file name "Export_ 1.m3u".
    const int nid = lib.db.addPlaylist(QStringLiteral("Export: 1"), lib.db.addGroup(QStringLiteral("G")));
    lib.db.addEntry(nid,
                    lib.db.addTrack(QStringLiteral("One"), QStringLiteral("a"),
                                    {{"Genre", "Pop"}, {"Path", music}, {"DName", "a.mp3"}, {"Track", "0"}}));
    // Track "0" and Null track are numbered by position ("01", "02"), while "7" gives "07";
    // "../Pop" becomes the folder ".._Pop".
    lib.db.addEntry(
        nid,
        lib.db.addTrack(QStringLiteral("Two"), QStringLiteral("b"),
                        {{"Genre", "../Pop"}, {"Path", music}, {"DName", "b.mp3"}, {"Track", QVariant()}}));
    lib.db.addEntry(nid,
                    lib.db.addTrack(QStringLiteral("Three"), QStringLiteral("c"),
                                    {{"Genre", "Pop"}, {"Path", music}, {"DName", "c.mp3"}, {"Track", "7"}}));
    // A file already at the third entry's target stays as it is.
    writeFile(lib.out + QStringLiteral("Pop/07 c.mp3"), "keep");

    auto m3u = lib.m3u();
    m3u->Template = QStringLiteral("%G/%TO %N");
    QSignalSpy progress(m3u.get(), &TvlM3U::ProgressSave);
    m3u->RollwardenFiles(nid, QString(), QString());
    // The one error is the target that already existed; its "keep" stays and its entry is still
    // listed in the playlist file.
    EXPECT_EQ(m3u->ErrorCount, 1); // the existing target
    EXPECT_EQ(readAll(lib.out + QStringLiteral("Pop/01 a.mp3")), QByteArray("AAA"));
    EXPECT_EQ(readAll(lib.out + QStringLiteral(".._Pop/02 b.mp3")), QByteArray("BBB"));
    EXPECT_EQ(readAll(lib.out + QStringLiteral("Pop/07 c.mp3")), QByteArray("keep"));
    // One progress signal per entry: the first argument is the file name without extension, then
    // the entry's 1-based number and the total.
    ASSERT_EQ(progress.count(), 3);
    EXPECT_EQ(progress[0][0].toString(), QStringLiteral("01 a"));
    EXPECT_EQ(progress[2][1].toInt(), 3);
    EXPECT_EQ(progress[2][2].toInt(), 3);
    const QByteArray m3uFile = readAll(lib.out + QStringLiteral("Export_ 1.m3u"));
    EXPECT_TRUE(m3uFile.startsWith(kHeader));
    EXPECT_TRUE(m3uFile.contains("\r\nPop/01 a.mp3\r\n")) << m3uFile.constData();
    EXPECT_TRUE(m3uFile.contains("#TVL:TIT=a|One|Pop\r\n"));
    EXPECT_TRUE(m3uFile.contains("\r\nPop/07 c.mp3\r\n")); // the entry is listed all the same
    // The genre "../Pop" never reached the parent folder.
    EXPECT_FALSE(QFileInfo::exists(lib.out + QStringLiteral("../Pop")));

    // Without the #TVL lines, a second run on the same instance: the %TO
    // counter starts again at 1; a stop request from the progress handler
    // ends the export after the first entry.
    const QString out2 = freshDir(QStringLiteral("out2")) + QLatin1Char('/');
    // A new output folder, and no #TVL lines, so the playlist file holds path lines only.
    m3u->sM3UBasPath = out2;
    m3u->bM3uTavolier = false;
    // The handler stays connected for the rest of the test. It sets bExit on the first progress
    // signal, so only the first entry is copied and listed, and "01" shows that the %TO count
    // began again at 1.
    QObject::connect(m3u.get(), &TvlM3U::ProgressSave, m3u.get(),
                     [&](const QString &, qint32, qint32) { m3u->bExit = true; });
    m3u->RollwardenFiles(nid, QString(), QString());
    EXPECT_EQ(readAll(out2 + QStringLiteral("Export_ 1.m3u")), QByteArray("Pop/01 a.mp3\r\n"));
    EXPECT_EQ(lib.filesBelow(out2),
              (QStringList{QStringLiteral("Export_ 1.m3u"), QStringLiteral("Pop/01 a.mp3")}));
}

// An audio copy is whole at its place or not there at all: a disk that
// refuses it leaves neither a part of it nor a file beside.
TEST(M3UExport, ACopyThatCannotBeMadeWholeLeavesNothing)
{
    Library lib;
    const QString music = freshDir(QStringLiteral("music")) + QLatin1Char('/');
    // 2000 repeats of a 6-byte text: 12000 bytes.
    writeFile(music + QStringLiteral("a.mp3"), QByteArray("audio ").repeated(2000));
    writeFile(music + QStringLiteral("b.mp3"), "BBB");
    const int nid = lib.db.addPlaylist(QStringLiteral("Copies"), lib.db.addGroup(QStringLiteral("G")));
    for (const char *name : {"a.mp3", "b.mp3"})
        lib.db.addEntry(nid, lib.db.addTrack(QStringLiteral("Band"), QString::fromLatin1(name).left(1),
                                             {{"Genre", "Pop"}, {"Path", music}, {"DName", name}}));
    // The hook fails only the Synced step for the target ending in "/a.mp3"; every other step and
    // target goes on.
    safewrite::setWriteSeam([](safewrite::WriteStep step, const QString &target) {
        return step == safewrite::Synced && target.endsWith(QLatin1String("/a.mp3"))
                   ? safewrite::SeamAction::Fail
                   : safewrite::SeamAction::Go;
    });
    auto m3u = lib.m3u();
    m3u->Template = QStringLiteral("%G/%N");
    // The failed copy counts one error; b.mp3 is still copied and the playlist file is still
    // written.
    m3u->RollwardenFiles(nid, QString(), QString());
    // The hook is cleared at once, since every later write would go through it.
    safewrite::setWriteSeam(nullptr);
    EXPECT_EQ(m3u->ErrorCount, 1);
    EXPECT_EQ(lib.filesBelow(lib.out),
              (QStringList{QStringLiteral("Copies.m3u"), QStringLiteral("Pop/b.mp3")}));
    EXPECT_EQ(readAll(lib.out + QStringLiteral("Pop/b.mp3")), QByteArray("BBB"));
}

// No control character reaches a file name the export makes: the
// playlist's own file shows them escaped; the copies, whose paths are lines
// of the playlist where a backslash separates folders, get blanks.
TEST(M3UExport, ControlCharactersReachNoExportedFileName)
{
    Library lib;
    const QString music = freshDir(QStringLiteral("music")) + QLatin1Char('/');
    writeFile(music + QStringLiteral("a.mp3"), "AAA");
    // CR and LF in the playlist name are written as the visible escapes "\r" and "\n" in its file
    // name.
    const int nid = lib.db.addPlaylist(QStringLiteral("Mix\r\n2"), lib.db.addGroup(QStringLiteral("G")));
    // In the copy's name the tab becomes a blank and the trailing control characters leave
    // nothing, so title and genre give "Pop/Tab here.mp3".
    lib.db.addEntry(nid, lib.db.addTrack(QStringLiteral("One"), QStringLiteral("Tab\there\x01"),
                                         {{"Genre", "Pop\x1b"}, {"Path", music}, {"DName", "a.mp3"}}));
    auto m3u = lib.m3u();
    m3u->Template = QStringLiteral("%G/%N");
    m3u->RollwardenFiles(nid, QString(), QString());
    // No error: the control characters were turned into text, not refused.
    EXPECT_EQ(m3u->ErrorCount, 0);
    EXPECT_EQ(lib.filesBelow(lib.out),
              (QStringList{QStringLiteral("Mix\\r\\n2.m3u"), QStringLiteral("Pop/Tab here.mp3")}));
    EXPECT_TRUE(readAll(lib.out + QStringLiteral("Mix\\r\\n2.m3u")).contains("\r\nPop/Tab here.mp3\r\n"));
}

TEST(M3UExport, FolderAndFileKinds)
{
    Library lib;
    const QString music = freshDir(QStringLiteral("music")) + QLatin1Char('/');
    writeFile(music + QStringLiteral("w.mp3"), "W");
    writeFile(music + QStringLiteral("x.ogg"), "X");
    // The second track has no album, an "_" and a double blank in its title fields, and an .ogg
    // file whose extension the copy keeps.
    const int nid = lib.db.addPlaylist(QStringLiteral("Kinds"), lib.db.addGroup(QStringLiteral("G")));
    lib.db.addEntry(
        nid, lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Wake-Up"),
                             {{"Genre", "Pop"}, {"Album", "Best: Of"}, {"Path", music}, {"DName", "w.mp3"}}));
    lib.db.addEntry(
        nid, lib.db.addTrack(QStringLiteral("A_Z"), QStringLiteral("Na  me"),
                             {{"Genre", "Pop"}, {"Album", QVariant()}, {"Path", music}, {"DName", "x.ogg"}}));

    // dir picks the folder kind, file picks the name kind. In the expected names "-" and "_"
    // become blanks, double blanks become one, ":" becomes "_", and a Null album gives no folder.
    struct Case {
        const char *dir;
        const char *file;
        const char *first;
        const char *second;
    } cases[] = {
        {"GENRE-album", "titel-interpret", "Pop/Best_ Of/Wake Up - Band.mp3", "Pop/Na me - A Z.ogg"},
        {"album", "interpret-titel", "Best_ Of/Band - Wake Up.mp3", "A Z - Na me.ogg"},
        {"genre", "other", "Pop/w.mp3", "Pop/x.ogg"},
        {"none", "", "w.mp3", "x.ogg"},
    };
    // Each case has its own output folder and a new instance, so neither files nor the error count
    // carry over.
    for (const Case &c : cases) {
        const QString out = freshDir(QStringLiteral("kinds")) + QLatin1Char('/');
        auto m3u = lib.m3u();
        m3u->sM3UBasPath = out;
        m3u->RollwardenFilesOld(nid, QString::fromUtf8(c.dir), QString::fromUtf8(c.file));
        const QByteArray file = readAll(out + QStringLiteral("Kinds.m3u"));
        EXPECT_TRUE(file.contains(QByteArray("\r\n") + c.first + "\r\n")) << c.dir << "\n"
                                                                          << file.constData();
        EXPECT_TRUE(file.contains(QByteArray("\r\n") + c.second + "\r\n")) << c.dir << "\n"
                                                                           << file.constData();
        // Only the first copy's content is checked; its path also shows where that kind of name
        // puts the file.
        EXPECT_EQ(readAll(out + QString::fromUtf8(c.first)), QByteArray("W")) << c.dir;
        EXPECT_EQ(m3u->ErrorCount, 0) << c.dir;
    }
}
