// Reading M3U files back into the staging table, importing the audio files
// the library lacks, and adding the staged entries to playlists with their
// undo snapshot.
#include "foundation/Mod_API.h"
#include "importcommon/GlobalIntake.h"
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/Error.h"
#include "platform/shell/Drives.h"
#include "platform/vbrt/Codec.h"
#include "playlistbackup/M3UReader.h"
#include "playlistbackup/PlaylistInsert.h"
#include "playlistbackup/TvlM3U.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/NotAFile.h"
#include "tests/support/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace tvl;
using tvl::test::FixtureDb;
using tvl::test::freshDir;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString copyFixture(const QString &fixture, const QString &target)
{
    QDir().mkpath(QFileInfo(target).path());
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("tests/fixtures/") + fixture), target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    return target;
}

struct Staged {
    QString FID, Path, DName, MixIn, MixOut, eq;
    int Volume, Pitch, FrameStart, FrameStop, MixTime, SID;
};

struct Library {
    FixtureDb db;
    QString music = freshDir(QStringLiteral("music"));
    gxmplay::GXMPlay3 player;

    Library()
    {
        QFile::remove(GetDataPath() + QStringLiteral("/ChangeDir.conf"));
        QFile::remove(GetDataPath() + QStringLiteral("/Undo.conf"));
        QFile::remove(GetDataPath() + QStringLiteral("/M3UImportError.log"));
    }
    ~Library() { QFile::remove(GetDataPath() + QStringLiteral("/ChangeDir.conf")); }

    std::unique_ptr<TvlM3U> m3u()
    {
        auto m = std::make_unique<TvlM3U>(GetDataPath());
        m->DbName = db.path();
        m->oGxmPlay = &player;
        return m;
    }
    QList<Staged> staged()
    {
        QList<Staged> rows;
        jet::Database conn = db.open();
        jet::Recordset rs = conn.OpenRecordset(QStringLiteral("select * from TEMP_PLImportM3U order by SID"));
        while (!rs.Eof()) {
            auto t = [&](const char *c) { return rs.Fields(QLatin1String(c)).AsText(); };
            auto n = [&](const char *c) { return int(rs.Fields(QLatin1String(c)).AsLong()); };
            rows << Staged{t("FID"),    t("Path"),  t("DName"),      t("MixIn"),     t("MixOut"),  t("eq"),
                           n("Volume"), n("Pitch"), n("FrameStart"), n("FrameStop"), n("MixTime"), n("SID")};
            rs.MoveNext();
        }
        return rows;
    }
    QStringList column(const QString &sql)
    {
        QStringList out;
        jet::Database conn = db.open();
        jet::Recordset rs = conn.OpenRecordset(sql);
        while (!rs.Eof()) {
            out << rs.Fields(0).AsText();
            rs.MoveNext();
        }
        return out;
    }
    QStringList fids() { return column(QStringLiteral("select FID from TEMP_PLImportM3U order by SID")); }
};

QByteArray withEnds(const QStringList &lines, const QByteArray &end)
{
    QByteArray out;
    for (const QString &l : lines)
        out += l.toUtf8() + end;
    return out;
}

} // namespace

TEST(M3UReaderText, TagLinesPathLinesAndFreshEntries)
{
    M3UReader reader;
    reader.read(
        "#EXTM3U\n#Tavolier-M3U https://x\n#TVL:VER=1.0\n"
        "#TVL:FID=100000000001\n#TVL:TIT=a|b|c\n#TVL:VOL= 5000 | 0 |120| 180 \n"
        "#TVL:MIX= 0 | 700 | 0 |Null|Null|Null\nD:\\Music\\a.mp3|x\n"
        "#EXTINF:123,Band - Song\n#EXTINF:-1,No Length\n#EXTINF:,Bare\n#TVL:VOL= 7 | 1 |120\n#tvl:FID=1\n  \n"
        "#TVL:MIX= 2.5 | 3.5 | 1 | in |NULL| eq \n/srv/m/b.mp3\n"
        "song.mp3\n#TVL:FID=999\n#TVL:VOL=1|2|3|4\n");
    const QList<M3UEntry> &e = reader.entries();
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[0].FID, QStringLiteral("100000000001"));
    EXPECT_EQ(e[0].Volume, 5000);
    EXPECT_EQ(e[0].FrameStop, 700);
    EXPECT_EQ(e[0].MixIn, QString());
    EXPECT_EQ(e[0].Datei, QStringLiteral("D:\\Music\\a.mp3"));
    EXPECT_EQ(e[0].Path, QStringLiteral("D:\\Music"));
    EXPECT_EQ(e[0].DName, QStringLiteral("a.mp3"));
    // Three VOL parts change nothing, "#tvl:" is a comment, halves round to even.
    EXPECT_EQ(e[1].FID, QString());
    EXPECT_EQ(e[1].Volume, 0);
    EXPECT_EQ(e[1].FrameStart, 2);
    EXPECT_EQ(e[1].FrameStop, 4);
    EXPECT_EQ(e[1].MixIn, QStringLiteral("in"));
    EXPECT_EQ(e[1].MixOut, QString());
    EXPECT_EQ(e[1].eq, QStringLiteral("eq"));
    EXPECT_EQ(e[1].Path, QStringLiteral("/srv/m"));
    // A fresh record per entry: nothing of the one before.
    EXPECT_EQ(e[2].FrameStop, 0);
    EXPECT_EQ(e[2].MixIn, QString());
    EXPECT_EQ(e[2].Path, QString());
    EXPECT_EQ(e[2].DName, QStringLiteral("song.mp3"));

    EXPECT_FALSE(M3UReader::numberPart(QStringLiteral("99999999999")).has_value());
    // A number beyond 32 bits: the line is reported and changes nothing.
    reader.read("#TVL:VOL= 99999999999 |1|2|3\r\n#TVL:MIX=1|2|3|a|b|c\r\nx.mp3\r\n");
    ASSERT_EQ(reader.reports().size(), 1);
    EXPECT_EQ(reader.reports()[0].kind, M3UReport::Overflow);
    EXPECT_EQ(reader.reports()[0].line, 1);
    ASSERT_EQ(reader.entries().size(), 1);
    EXPECT_EQ(reader.entries()[0].Volume, 0);
    EXPECT_EQ(reader.entries()[0].FrameStop, 2);
    EXPECT_EQ(*M3UReader::numberPart(QStringLiteral("Null")), 0);
    EXPECT_EQ(*M3UReader::numberPart(QStringLiteral(" -12x")), -12);
    EXPECT_FALSE(M3UReader::folderBelow(QStringLiteral("/a/b"), QStringLiteral("..\\c")).has_value());
    EXPECT_EQ(*M3UReader::folderBelow(QStringLiteral("/a/b"), QStringLiteral("c\\..\\d")),
              QStringLiteral("/a/b/d"));
}

// Escapes are undone only in a file whose version line says its values
// hold them: in a file of an earlier version (or one without a version
// line) a backslash is a backslash, and "|" separates wherever it stands.
TEST(M3UReaderText, EscapesCountOnlyFromTheVersionThatWritesThem)
{
    const QByteArray mix = "#TVL:MIX= 1 | 2 | 3 |a\\b|\\s|x\\|y\r\n/m/a.mp3\r\n";
    const struct {
        const char *name;
        QByteArray version;
        QString mixIn, mixOut, eq;
    } cases[] = {
        {"no version line", "", QStringLiteral("a\\b"), QStringLiteral("\\s"), QStringLiteral("x\\")},
        {"version 1.0", "#TVL:VER=1.0\r\n", QStringLiteral("a\\b"), QStringLiteral("\\s"),
         QStringLiteral("x\\")},
        {"version 1.1", "#TVL:VER=1.1\r\n", QStringLiteral("ab"), QStringLiteral(" "), QStringLiteral("x|y")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        M3UReader reader;
        reader.read("#Tavolier-M3U https://x\r\n" + c.version + mix);
        ASSERT_EQ(reader.entries().size(), 1);
        EXPECT_EQ(reader.entries()[0].FrameStart, 1);
        EXPECT_EQ(reader.entries()[0].MixTime, 3);
        EXPECT_EQ(reader.entries()[0].MixIn, c.mixIn);
        EXPECT_EQ(reader.entries()[0].MixOut, c.mixOut);
        EXPECT_EQ(reader.entries()[0].eq, c.eq);
    }
}

// The reader takes the text 64 KiB at a time: a line end, a character or a
// UTF-16 unit split between two pieces must read as if it were not.
TEST(M3UReaderText, LinesAcrossThePiecesTheTextIsReadIn)
{
    const QString path = QStringLiteral("/m/äöü€.mp3");
    const struct {
        const char *name;
        std::function<QByteArray(const QString &)> encode;
        int piece; // characters of ASCII text in 64 KiB
        M3UReader::Encoding encoding;
    } cases[] = {
        {"UTF-8", [](const QString &t) { return t.toUtf8(); }, 65536, M3UReader::Encoding::Utf8},
        {"Windows-1252", [](const QString &t) { return vbrt::toWindows1252(t); }, 65536,
         M3UReader::Encoding::Windows1252},
        {"UTF-16LE",
         [](const QString &t) {
             QStringEncoder encoder(QStringConverter::Utf16LE);
             return QByteArray(encoder.encode(t));
         },
         32768, M3UReader::Encoding::Utf16LE},
        {"UTF-16BE with byte-order mark",
         [](const QString &t) {
             QStringEncoder encoder(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
             return QByteArray(encoder.encode(t));
         },
         32768, M3UReader::Encoding::Utf16BE},
    };
    for (const auto &c : cases) {
        // The comment line's length moves the lines after it across the
        // end of the first piece, a character at a time.
        for (int filler = c.piece - 20; filler <= c.piece + 2; ++filler) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(filler));
            const QString text = QLatin1Char('#') + QString(filler, QLatin1Char('x')) +
                                 QStringLiteral("\r\n") + path + QStringLiteral("\r\n\r\n/n/b.mp3\r");
            M3UReader reader;
            reader.read(c.encode(text));
            EXPECT_EQ(reader.encoding(), c.encoding);
            EXPECT_TRUE(reader.reports().isEmpty());
            ASSERT_EQ(reader.entries().size(), 2);
            EXPECT_EQ(reader.entries()[0].Datei, path);
            EXPECT_EQ(reader.entries()[0].line, 2);
            EXPECT_EQ(reader.entries()[1].Datei, QStringLiteral("/n/b.mp3"));
            EXPECT_EQ(reader.entries()[1].line, 4);
        }
    }
}

// A line the reader cannot take whole gives a report with its number and
// changes nothing; comment and blank lines stay silent however long.
TEST(M3UReaderText, OverlongLinesAndNulsAreReportedNotTaken)
{
    const qsizetype max = M3UReader::MaxLineLength;
    const QByteArray text = "#" + QByteArray(2 * max, 'c') + "\r\n" +           // 1: a comment
                            "/m/" + QByteArray(max, 'p') + ".mp3\r\n" +         // 2: a path too long
                            QByteArray(max + max / 2, ' ') + "\r\n" +           // 3: blank
                            "#TVL:FID=" + QByteArray(max, '1') + "\r\n" +       // 4: a value too long
                            "#TVL:VOL= 1" + QByteArray(1, '\0') + " |2|3|4\n" + // 5: a NUL in a value
                            "#TVL:MIX=1|2|3|a|b|c\n" +                          // 6
                            "ok.mp3\n" +                                        // 7
                            "#TVL:TIT=" + QByteArray(1, '\0') + "\n";           // 8: a title is not taken
    M3UReader reader;
    reader.read(text);
    ASSERT_EQ(reader.reports().size(), 3);
    EXPECT_EQ(reader.reports()[0].kind, M3UReport::TooLong);
    EXPECT_EQ(reader.reports()[0].line, 2);
    EXPECT_EQ(reader.reports()[0].text.size(), max);
    EXPECT_EQ(reader.reports()[1].kind, M3UReport::TooLong);
    EXPECT_EQ(reader.reports()[1].line, 4);
    EXPECT_EQ(reader.reports()[2].kind, M3UReport::Nul);
    EXPECT_EQ(reader.reports()[2].line, 5);
    ASSERT_EQ(reader.entries().size(), 1);
    EXPECT_EQ(reader.entries()[0].line, 7);
    EXPECT_EQ(reader.entries()[0].FID, QString());
    EXPECT_EQ(reader.entries()[0].Volume, 0);
    EXPECT_EQ(reader.entries()[0].FrameStop, 2);
}

// UTF-16 without a byte-order mark is told by the units holding one NUL
// byte, whatever the script of the names: the line ends, separators and
// ".mp3" give them even when every letter is Cyrillic or Chinese. Text in an
// 8-bit encoding with a few NULs as damage is not taken for UTF-16.
TEST(M3UReaderText, Utf16WithoutAMarkInAnyScript)
{
    const QStringList scripts[] = {
        {QStringLiteral("/Музыка/Кино/Группа крови.mp3"), QStringLiteral("Звезда по имени Солнце.mp3")},
        {QStringLiteral("/音乐/周杰伦/七里香.mp3"), QStringLiteral("稻香.mp3")},
        {QStringLiteral("D:\\Musik\\Grüße.mp3"), QStringLiteral("Łódź.mp3")},
    };
    const struct {
        QStringConverter::Encoding encoding;
        M3UReader::Encoding read;
    } orders[] = {{QStringConverter::Utf16LE, M3UReader::Encoding::Utf16LE},
                  {QStringConverter::Utf16BE, M3UReader::Encoding::Utf16BE}};
    for (const QStringList &paths : scripts) {
        for (const auto &order : orders) {
            SCOPED_TRACE(paths.first().toStdString() +
                         (order.read == M3UReader::Encoding::Utf16LE ? " LE" : " BE"));
            QStringEncoder encoder(order.encoding);
            M3UReader reader;
            reader.read(encoder.encode(paths.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
            EXPECT_EQ(reader.encoding(), order.read);
            EXPECT_TRUE(reader.reports().isEmpty());
            ASSERT_EQ(reader.entries().size(), 2);
            EXPECT_EQ(reader.entries()[0].Datei, paths[0]);
            EXPECT_EQ(reader.entries()[1].Datei, paths[1]);
        }
    }

    // Characters whose low byte is NUL (U+4E00) make units like the other
    // byte order's Latin ones; the line ends still tell the order. Also
    // under an absolute folder of 35 characters.
    const QString ideographs = QString(40, QChar(0x4E00));
    for (const QString &folder :
         {QString(), QLatin1Char('/') + QString(33, QLatin1Char('f')) + QLatin1Char('/')}) {
        for (const auto &order : orders) {
            SCOPED_TRACE(folder.toStdString() + (order.read == M3UReader::Encoding::Utf16LE ? " LE" : " BE"));
            const QStringList paths{folder + ideographs + QStringLiteral(".mp3"),
                                    folder + ideographs + QStringLiteral("mp3")};
            QStringEncoder encoder(order.encoding);
            M3UReader reader;
            reader.read(encoder.encode(paths.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
            EXPECT_EQ(reader.encoding(), order.read);
            EXPECT_TRUE(reader.reports().isEmpty());
            QStringList read;
            for (const M3UEntry &entry : reader.entries())
                read << entry.Datei;
            EXPECT_EQ(read, paths);
        }
    }

    // A short 8-bit file with two stray NULs, both on one side.
    const QByteArray stray("a.mp3\r\nb\0.mp3\r\nc\0d.mp3\r\n", 24);
    M3UReader few;
    few.read(stray);
    EXPECT_EQ(few.encoding(), M3UReader::Encoding::Utf8);
    EXPECT_EQ(few.entries().size(), 1);
    EXPECT_EQ(few.reports().size(), 2);

    // Fifty lines in Windows-1252, three of them damaged by a NUL.
    QByteArray damaged;
    for (int i = 0; i < 50; ++i)
        damaged += "/m/Lied " + QByteArray::number(i) + (i % 20 == 5 ? QByteArray(1, '\0') : QByteArray()) +
                   " \xe4.mp3\r\n";
    M3UReader reader;
    reader.read(damaged);
    EXPECT_EQ(reader.encoding(), M3UReader::Encoding::Windows1252);
    EXPECT_EQ(reader.entries().size(), 47);
    EXPECT_EQ(reader.reports().size(), 3);
    EXPECT_EQ(reader.entries()[0].Datei, QStringLiteral("/m/Lied 0 ä.mp3"));
}

// A byte-order mark decides the encoding, whatever comes later: a UTF-8
// file with a mark is read as UTF-8 although a Windows-1252 byte stands far
// behind its first piece; only that byte's line is touched.
TEST(M3UReaderText, AByteOrderMarkDecidesTheEncoding)
{
    const QByteArray text = "\xEF\xBB\xBF/m/Grüße.mp3\r\n#" + QByteArray(100 * 1024, 'x') +
                            "\r\n/m/caf\xe9.mp3\r\n/m/Ärger.mp3\r\n";
    M3UReader reader;
    reader.read(text);
    EXPECT_EQ(reader.encoding(), M3UReader::Encoding::Utf8);
    ASSERT_EQ(reader.entries().size(), 3);
    EXPECT_EQ(reader.entries()[0].Datei, QStringLiteral("/m/Grüße.mp3"));
    EXPECT_EQ(reader.entries()[1].Datei, QStringLiteral("/m/caf\uFFFD.mp3"));
    EXPECT_EQ(reader.entries()[2].Datei, QStringLiteral("/m/Ärger.mp3"));
}

TEST(M3UImport, ExtendedFileOfKnownTracksWithEveryLineEnd)
{
    Library lib;
    const QString a = lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Grüße"));
    const QString b = lib.db.addTrack(QStringLiteral("Other"), QStringLiteral("Two"));
    const QStringList lines{QStringLiteral("#Tavolier-M3U https://tavolier.example/m3u"),
                            QStringLiteral("#TVL:VER=1.0"),
                            QStringLiteral("#TVL:FID=") + a,
                            QStringLiteral("#TVL:TIT=Grüße|Band|Null"),
                            QStringLiteral("#TVL:VOL= 5000 | -3 |120| 180 "),
                            QStringLiteral("#TVL:MIX= 10 | 700 | 2000 |1;2|Null|5,5"),
                            QStringLiteral("D:\\Musik\\Grüße.mp3"),
                            QStringLiteral("#EXTINF:180,Other - Two"),
                            QStringLiteral("#TVL:FID=") + b,
                            QStringLiteral("/nowhere/Two.mp3"),
                            QStringLiteral("#TVL:FID=") + a,
                            QStringLiteral("D:\\Musik\\Grüße.mp3")};
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const QList<Case> cases{
        {"CR LF, Windows-1252", vbrt::toWindows1252(QString::fromUtf8(withEnds(lines, "\r\n")))},
        {"LF, UTF-8", withEnds(lines, "\n")},
        {"CR, UTF-8", withEnds(lines, "\r")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = freshDir(QStringLiteral("lists")) + QStringLiteral("/list.m3u");
        writeFile(file, c.bytes);
        auto m3u = lib.m3u();
        m3u->LoadPlaylist(file);
        EXPECT_EQ(m3u->ErrorCount, 0);
        const QList<Staged> rows = lib.staged();
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].FID, a);
        EXPECT_EQ(rows[0].Path, QStringLiteral("D:\\Musik"));
        EXPECT_EQ(rows[0].DName, QStringLiteral("Grüße.mp3"));
        EXPECT_EQ(rows[0].Volume, 5000);
        EXPECT_EQ(rows[0].Pitch, -3);
        EXPECT_EQ(rows[0].FrameStart, 10);
        EXPECT_EQ(rows[0].FrameStop, 700);
        EXPECT_EQ(rows[0].MixTime, 2000);
        EXPECT_EQ(rows[0].MixIn, QStringLiteral("1;2"));
        EXPECT_EQ(rows[0].MixOut, QString());
        EXPECT_EQ(rows[0].eq, QStringLiteral("5,5"));
        // The second entry carries only its FID: nothing of the first.
        EXPECT_EQ(rows[1].FID, b);
        EXPECT_EQ(rows[1].Volume, 0);
        EXPECT_EQ(rows[1].FrameStop, 0);
        EXPECT_EQ(rows[1].MixIn, QString());
        // Listed twice: staged twice.
        EXPECT_EQ(rows[2].FID, a);
        EXPECT_EQ(rows[2].SID, 3);
    }
}

// What the backup and the export write, the import brings back: every
// mix value exactly (a "|", line breaks, blanks at either end, the text
// NULL, backslashes), Null as an empty text, and the numbers with their
// limits.
TEST(M3UImport, EveryValueWrittenComesBackThroughTheImport)
{
    Library lib;
    const int nid = lib.db.addPlaylist(QStringLiteral("Rund"), lib.db.addGroup(QStringLiteral("G")));
    const struct {
        QVariant mixIn, mixOut, eq;
        int volume, pitch, start, stop, mixTime;
    } rows[] = {
        {QStringLiteral("in|x"), QStringLiteral("a\nb"), QStringLiteral("NULL"), 5000, -3, 0, 700, 2000},
        {QStringLiteral("  blanks  "), QStringLiteral("\r\n"), QStringLiteral("C:\\eq\\|"), -2147483647 - 1,
         2147483647, 2147483647, -2147483647 - 1, -1},
        {QVariant(), QString(), QStringLiteral("Null"), 0, 0, 1, 2, 3},
    };
    QStringList fids;
    for (const auto &r : rows) {
        fids << lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Song %1").arg(fids.size()),
                                {{"Path", "/musik/"}, {"DName", QStringLiteral("s%1.mp3").arg(fids.size())}});
        lib.db.addEntry(nid, fids.last(),
                        {{"Volume", r.volume},
                         {"Pitch", r.pitch},
                         {"FrameStart", r.start},
                         {"FrameStop", r.stop},
                         {"MixTime", r.mixTime},
                         {"MixIn", r.mixIn},
                         {"MixOut", r.mixOut},
                         {"eq", r.eq}});
    }
    const QString out = freshDir(QStringLiteral("written")) + QLatin1Char('/');
    for (const bool exported : {false, true}) {
        SCOPED_TRACE(exported ? "export" : "backup");
        auto m3u = lib.m3u();
        m3u->sM3UBasPath = out;
        QString file;
        if (exported) {
            m3u->RollwardenFilesOld(nid, QString(), QStringLiteral("Original"));
            file = out + QStringLiteral("Rund.m3u");
        } else {
            m3u->Rollwarden(nid, QStringLiteral("backup"), false);
            file = out + QStringLiteral("backup.m3u");
        }
        m3u->LoadPlaylist(file);
        const QList<Staged> staged = lib.staged();
        ASSERT_EQ(staged.size(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const auto &r = rows[i];
            EXPECT_EQ(staged[i].FID, fids[i]);
            EXPECT_EQ(staged[i].MixIn, r.mixIn.toString());
            EXPECT_EQ(staged[i].MixOut, r.mixOut.toString());
            EXPECT_EQ(staged[i].eq, r.eq.toString());
            EXPECT_EQ(staged[i].Volume, r.volume);
            EXPECT_EQ(staged[i].Pitch, r.pitch);
            EXPECT_EQ(staged[i].FrameStart, r.start);
            EXPECT_EQ(staged[i].FrameStop, r.stop);
            EXPECT_EQ(staged[i].MixTime, r.mixTime);
        }
    }
}

// Some Windows players write their playlists in UTF-16, with or without a
// byte-order mark: read in either byte order like any other playlist.
TEST(M3UImport, Utf16PlaylistsAreReadInEitherByteOrder)
{
    Library lib;
    const QString a = lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Grüße"));
    const QString b = lib.db.addTrack(QStringLiteral("Other"), QStringLiteral("Two"));
    const QString volume = QStringLiteral("\r\n#TVL:VOL= 5000 | -3 |120| 180 \r\n");
    const QString text = QStringLiteral("#EXTM3U\r\n#EXTINF:180,Band - Grüße\r\n#TVL:FID=") + a + volume +
                         QStringLiteral("D:\\Musik\\Grüße €.mp3\r\n#TVL:FID=") + b +
                         QStringLiteral("\r\n/m/Łódź.mp3\r\n");
    // Paths of characters whose low byte is NUL (U+4E00), under an absolute
    // folder of 35 characters: without a mark, their units look like the
    // other byte order's Latin ones.
    const QString folder = QLatin1Char('/') + QString(33, QLatin1Char('f'));
    const QString ideographs(40, QChar(0x4E00));
    const QString cjk = QStringLiteral("#TVL:FID=") + a + volume + folder + QLatin1Char('/') + ideographs +
                        QStringLiteral(".mp3\r\n#TVL:FID=") + b + QStringLiteral("\r\n") + folder +
                        QLatin1Char('/') + ideographs + QStringLiteral("mp3\r\n");
    struct Row {
        QString fid, path, dName;
    };
    const QList<Row> latinRows{{a, QStringLiteral("D:\\Musik"), QStringLiteral("Grüße €.mp3")},
                               {b, QStringLiteral("/m"), QStringLiteral("Łódź.mp3")}};
    const QList<Row> cjkRows{{a, folder, ideographs + QStringLiteral(".mp3")},
                             {b, folder, ideographs + QStringLiteral("mp3")}};
    const struct {
        const char *name;
        const QString &text;
        const QList<Row> &rows;
        QStringConverter::Encoding encoding;
        bool bom;
    } cases[] = {
        {"little-endian with byte-order mark", text, latinRows, QStringConverter::Utf16LE, true},
        {"little-endian", text, latinRows, QStringConverter::Utf16LE, false},
        {"big-endian with byte-order mark", text, latinRows, QStringConverter::Utf16BE, true},
        {"big-endian", text, latinRows, QStringConverter::Utf16BE, false},
        {"ideographs little-endian", cjk, cjkRows, QStringConverter::Utf16LE, false},
        {"ideographs big-endian", cjk, cjkRows, QStringConverter::Utf16BE, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringEncoder encoder(c.encoding,
                               c.bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        const QString file = freshDir(QStringLiteral("lists")) + QStringLiteral("/utf16.m3u");
        writeFile(file, encoder.encode(c.text));
        auto m3u = lib.m3u();
        m3u->LoadPlaylist(file);
        EXPECT_EQ(m3u->ErrorCount, 0);
        const QList<Staged> rows = lib.staged();
        ASSERT_EQ(rows.size(), c.rows.size());
        EXPECT_EQ(rows[0].Volume, 5000);
        EXPECT_EQ(rows[0].Pitch, -3);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].FID, c.rows[i].fid);
            EXPECT_EQ(rows[i].Path, c.rows[i].path);
            EXPECT_EQ(rows[i].DName, c.rows[i].dName);
        }
    }
}

// A NUL can be in no path: the line is reported with its number, and the
// entries around it are read as usual.
TEST(M3UImport, ALineWithANulIsReportedWithItsNumber)
{
    Library lib;
    const QString a = lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("One"));
    const QString b = lib.db.addTrack(QStringLiteral("Band"), QStringLiteral("Two"));
    const QString file = freshDir(QStringLiteral("lists")) + QStringLiteral("/nul.m3u");
    writeFile(file, "#EXTM3U\r\n#TVL:FID=" + a.toUtf8() + "\r\nD:\\a.mp3\r\n/m/x" + QByteArray(1, '\0') +
                        "y.mp3\r\n#TVL:FID=" + b.toUtf8() + "\r\nD:\\b.mp3\r\n");
    auto m3u = lib.m3u();
    QSignalSpy errors(m3u.get(), &TvlM3U::VBError);
    m3u->LoadPlaylist(file);
    EXPECT_EQ(lib.fids(), (QStringList{a, b}));
    EXPECT_EQ(m3u->ErrorCount, 1);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors[0][1].toString().startsWith(QStringLiteral("Zeile 4: ")))
        << errors[0][1].toString().toStdString();
    EXPECT_EQ(errors[0][2].toString(), QStringLiteral("TvlM3U.LoadData"));
    const QByteArray log = readAll(GetDataPath() + QStringLiteral("/M3UImportError.log"));
    EXPECT_TRUE(log.contains("Zeile 4: ")) << log.constData();
    EXPECT_FALSE(log.contains('\0'));
}

// The error log is read by people looking for the file: a name in any script
// is logged in UTF-8 as it stands; a character that breaks a line where the
// log is read (a line or paragraph separator, a vertical tab) is escaped, so
// each entry stays one line.
TEST(M3UImport, TheErrorLogNamesAMissingFileInAnyScript)
{
    Library lib;
    const QString lists = freshDir(QStringLiteral("lists"));
    const QString file = lists + QStringLiteral("/names.m3u");
    const QString missing = QStringLiteral("Песня ночи – Ärger.mp3");
    const QString separated = QString::fromUtf16(u"Zeile\u2028zwei\u000bdrei.mp3");
    writeFile(file, (QStringLiteral("#EXTM3U\r\n") + missing + QStringLiteral("\r\n") + separated +
                     QStringLiteral("\r\n"))
                        .toUtf8());
    auto m3u = lib.m3u();
    m3u->LoadPlaylist(file);
    EXPECT_EQ(m3u->ErrorCount, 2);
    const QByteArray log = readAll(GetDataPath() + QStringLiteral("/M3UImportError.log"));
    EXPECT_TRUE(log.contains(missing.toUtf8())) << log.constData();
    EXPECT_TRUE(log.contains("Zeile\\u2028zwei\\x0Bdrei.mp3")) << log.constData();
    EXPECT_FALSE(log.contains('?')) << log.constData();
    EXPECT_FALSE(log.contains("\xe2\x80\xa8") || log.contains('\v')) << log.constData();
    EXPECT_EQ(log.count("\r\n"), 2);
}

TEST(M3UImport, PlainListsFindFilesByFolderAndName)
{
    Library lib;
    const QString lists = freshDir(QStringLiteral("lists"));
    const QString moved = freshDir(QStringLiteral("moved"));
    writeFile(lib.music + QStringLiteral("/Rock/Song.mp3"), "x");
    writeFile(lists + QStringLiteral("/sub/Local.mp3"), "x");
    writeFile(moved + QStringLiteral("/Rock/Mapped.mp3"), "x");
    writeFile(lists + QStringLiteral("/../Outside.mp3"), "x");
    QDir().mkpath(lists + QStringLiteral("/Dir.mp3"));
    const QString song = lib.db.addTrack(QStringLiteral("A"), QStringLiteral("Song"),
                                         {{"Path", lib.music + QStringLiteral("/Rock/")},
                                          {"DName", "Song.mp3"},
                                          {"FrameStop", 0},
                                          {"DTimeMsec", 180000},
                                          {"Volume", 700},
                                          {"MixIn", "m"},
                                          {"MixTime", 1500}});
    const QString local =
        lib.db.addTrack(QStringLiteral("B"), QStringLiteral("Local"),
                        {{"Path", lists + QStringLiteral("/sub/")}, {"DName", "Local.mp3"}});
    const QString mapped =
        lib.db.addTrack(QStringLiteral("C"), QStringLiteral("Mapped"),
                        {{"Path", moved + QStringLiteral("/Rock/")}, {"DName", "Mapped.mp3"}});
    const QString bare = lib.db.addTrack(QStringLiteral("D"), QStringLiteral("Bare"),
                                         {{"Path", lists + QStringLiteral("/")}, {"DName", "Bare.mp3"}});
    writeFile(GetDataPath() + QStringLiteral("/ChangeDir.conf"),
              ("E:\\Archiv\\??" + moved + "\r\n").toUtf8());

    const QString file = lists + QStringLiteral("/list.m3u");
    writeFile(file, ("#EXTM3U\n#EXTINF:180,A - Song\n" + lib.music +
                     "/Rock/Song.mp3\n"
                     "#TVL:FID=12ab\nsub\\Local.mp3\n./sub/Local.mp3\n"
                     "E:\\Archiv\\Rock\\Mapped.mp3\n"
                     "Bare.mp3\n"
                     "../Outside.mp3\n"
                     "missing/x.mp3\n" +
                     lib.music +
                     "/Rock/Missing.mp3\n"
                     "Dir.mp3\n"
                     "#TVL:FID=5'5\n" +
                     lib.music + "/Rock/Song.mp3\n")
                        .toUtf8());
    auto m3u = lib.m3u();
    QSignalSpy messages(m3u.get(), &TvlM3U::Message);
    m3u->LoadPlaylist(file);

    const QList<Staged> rows = lib.staged();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0].FID, song);
    EXPECT_EQ(rows[0].Volume, 700);
    EXPECT_EQ(rows[0].MixIn, QStringLiteral("m"));
    EXPECT_EQ(rows[0].MixTime, 1500);
    EXPECT_EQ(rows[0].FrameStop, 6891); // 180000 ms / 26.12245
    EXPECT_EQ(rows[0].Path, lib.music + QStringLiteral("/Rock"));
    EXPECT_EQ(rows[1].FID, local);
    EXPECT_EQ(rows[2].FID, local);
    EXPECT_EQ(rows[2].Path, lists + QStringLiteral("/sub"));
    EXPECT_EQ(rows[3].FID, mapped);
    EXPECT_EQ(rows[3].Path, moved + QStringLiteral("/Rock"));
    EXPECT_EQ(rows[4].FID, bare);
    EXPECT_EQ(rows[5].FID, song);
    EXPECT_EQ(rows[5].SID, 6);

    // Outside the playlist's folder and the missing folder: 10001; the
    // missing file and the folder named like a file: 10002.
    QList<qint32> numbers;
    for (const QList<QVariant> &m : messages)
        numbers << m[0].toInt();
    EXPECT_EQ(numbers, (QList<qint32>{10001, 10001, 10002, 10002}))
        << readAll(GetDataPath() + "/M3UImportError.log").constData();
    EXPECT_EQ(m3u->ErrorCount, 4);
}

TEST(M3UImport, ANameThatDiffersInCaseIsAnotherFile)
{
    // The library holds Song.mp3; the playlist lists song.mp3 beside it, a
    // file of its own, which is imported rather than taken for the known one.
    Library lib;
    const QString folder = lib.music + QStringLiteral("/Twins/");
    copyFixture(QStringLiteral("cbr44.mp3"), folder + QStringLiteral("Song.mp3"));
    copyFixture(QStringLiteral("cbr44.mp3"), folder + QStringLiteral("song.mp3"));
    const QString known = lib.db.addTrack(QStringLiteral("A"), QStringLiteral("Song"),
                                          {{"Path", folder}, {"DName", "Song.mp3"}});
    const QString file = freshDir(QStringLiteral("lists")) + QStringLiteral("/twins.m3u");
    writeFile(file, (folder + QStringLiteral("Song.mp3\n") + folder + QStringLiteral("song.mp3\n")).toUtf8());
    lib.m3u()->LoadPlaylist(file);

    const QStringList fids = lib.fids();
    ASSERT_EQ(fids.size(), 2);
    EXPECT_EQ(fids[0], known);
    EXPECT_NE(fids[1], known);
    EXPECT_EQ(lib.column(QStringLiteral("select DName from db_all where FID='%1'").arg(fids[1])),
              QStringList{QStringLiteral("song.mp3")});
}

TEST(M3UImport, AMissingFileEmptiesTheStagingAndReportsOnce)
{
    Library lib;
    lib.db.insert(QStringLiteral("TEMP_PLImportM3U"), {{"FID", "1"}, {"SID", 1}});
    auto m3u = lib.m3u();
    QSignalSpy messages(m3u.get(), &TvlM3U::Message);
    m3u->LoadPlaylist(freshDir(QStringLiteral("none")) + QStringLiteral("/absent.m3u"));
    EXPECT_TRUE(lib.staged().isEmpty());
    EXPECT_EQ(m3u->ErrorCount, 1);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toInt(), 20002);
    EXPECT_EQ(messages[0][2].toString(), QStringLiteral("TvlM3U.LoadPlaylist"));
}

// A playlist that is no file is read no more than a missing one, but said
// as what it is (never "not found"), once, with its name.
TEST(M3UImport, APlaylistThatIsNoFileIsNamedAsWhatItIs)
{
    const QString lists = freshDir(QStringLiteral("shapes"));
    int i = 0;
    for (const test::NotAFile &shape : test::notAFile()) {
        SCOPED_TRACE(shape.label);
        const QString file = lists + QStringLiteral("/list-%1.m3u").arg(i++);
        ASSERT_TRUE(shape.make(file));
        Library lib;
        auto m3u = lib.m3u();
        QSignalSpy messages(m3u.get(), &TvlM3U::Message);
        m3u->LoadPlaylist(file);
        EXPECT_TRUE(lib.staged().isEmpty());
        EXPECT_EQ(m3u->ErrorCount, 1);
        ASSERT_EQ(messages.count(), 1);
        const QString text = messages[0][1].toString();
        EXPECT_TRUE(text.contains(file + QStringLiteral(": "))) << text.toStdString();
        EXPECT_TRUE(text.contains(shape.said)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("nicht gefunden"))) << text.toStdString();
    }
}

TEST(M3UImport, UnknownEntriesOfAPlaylistOnACdRomAreRefused)
{
    Library lib;
    const QString lists = freshDir(QStringLiteral("cdrom"));
    const QString known = lib.db.addTrack(QStringLiteral("A"), QStringLiteral("Known"));
    writeFile(lists + QStringLiteral("/x.mp3"), "x");
    writeFile(lists + QStringLiteral("/list.m3u"), ("x.mp3\n#TVL:FID=" + known + "\nKnown.mp3\n").toUtf8());
    const QString mounts = freshDir(QStringLiteral("mounts")) + QStringLiteral("/mounts");
    writeFile(mounts, ("/dev/sr0 " + lists + " iso9660 ro 0 0\n").toUtf8());
    shell::DriveSources sources;
    sources.mountTable = mounts;
    sources.sysfsRoot = freshDir(QStringLiteral("sys"));
    shell::setDriveSources(sources);
    auto m3u = lib.m3u();
    QSignalSpy messages(m3u.get(), &TvlM3U::Message);
    m3u->LoadPlaylist(lists + QStringLiteral("/list.m3u"));
    shell::setDriveSources(shell::DriveSources());
    // The known FID is staged as SID 1; the unknown file is refused.
    EXPECT_EQ(lib.fids(), QStringList{known});
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toInt(), 10005);
}

TEST(M3UImport, TenThousandEntries)
{
    Library lib;
    jet::Database conn = lib.db.open();
    conn.BeginTrans();
    for (int i = 0; i < 100; ++i)
        conn.Execute(QStringLiteral("insert into db_all (FID, Path, DName) values (?, '/m/', ?)"),
                     {QString::number(300000000000LL + i), QStringLiteral("%1.mp3").arg(i)});
    conn.CommitTrans();
    conn.Close();
    QByteArray text = "#Tavolier-M3U https://tavolier.example/m3u\r\n#TVL:VER=1.0\r\n";
    for (int i = 0; i < 10000; ++i)
        text += QStringLiteral("#TVL:FID=%1\r\n#TVL:VOL= %2 | 0 |Null| 0 \r\n/m/%3.mp3\r\n")
                    .arg(300000000000LL + i % 100)
                    .arg(i)
                    .arg(i % 100)
                    .toUtf8();
    const QString file = freshDir(QStringLiteral("big")) + QStringLiteral("/big.m3u");
    writeFile(file, text);
    auto m3u = lib.m3u();
    m3u->LoadPlaylist(file);
    EXPECT_EQ(m3u->ErrorCount, 0);
    const QList<Staged> rows = lib.staged();
    ASSERT_EQ(rows.size(), 10000);
    for (int i = 0; i < 10000; i += 997) {
        EXPECT_EQ(rows[i].SID, i + 1);
        EXPECT_EQ(rows[i].Volume, i);
    }
}

namespace {

struct ImportLibrary : Library {
    ImportLibrary()
    {
        // The station's own name for genre 13 shows that names come from its table.
        db.open().Execute(QStringLiteral("update genre set Name='Eigenes Pop' where Genre_ID=13"));
    }
    QVariantMap track(const QString &fid)
    {
        jet::Database conn = db.open();
        jet::Recordset rs = conn.OpenRecordset(QStringLiteral("select * from db_all where fid=?"), {fid});
        QVariantMap out;
        if (rs.Eof())
            return out;
        for (const QString &name : rs.FieldNames())
            out.insert(name.toLower(), rs.Fields(name).Value());
        return out;
    }
};

} // namespace

TEST(M3UImport, UnknownFilesAreImportedWithTheirTagsAndGenre)
{
    ImportLibrary lib;
    const QString lists = freshDir(QStringLiteral("lists"));
    const QString plain = copyFixture(QStringLiteral("cbr44.mp3"), lists + QStringLiteral("/plain.mp3"));
    const QString record = copyFixture(QStringLiteral("vbr44.mp3"), lists + QStringLiteral("/record.mp3"));
    const QString locked =
        copyFixture(QStringLiteral("s48.mp3"), lists + QStringLiteral("/my_band - a song.mp3"));
    const QString broken = copyFixture(QStringLiteral("notaudio.mp3"), lists + QStringLiteral("/broken.mp3"));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadUser);
    const QByteArray lockedBytes = readAll(locked);
    const qint64 plainSize = QFileInfo(plain).size();
    const qint64 recordSize = QFileInfo(record).size();
    const QDateTime plainTime = QFileInfo(plain).lastModified();

    const QString file = lists + QStringLiteral("/new.m3u");
    writeFile(file, "#TVL:MIX= 1 | 2 | 3000 |a|b|c\r\nplain.mp3\r\nrecord.mp3\r\nmy_band - a song.mp3\r\n"
                    "broken.mp3\r\nplain.mp3\r\n");
    auto m3u = lib.m3u();
    QSignalSpy progress(m3u.get(), &TvlM3U::ProgressImport);
    QSignalSpy messages(m3u.get(), &TvlM3U::Message);
    m3u->LoadPlaylist(file);

    const QList<Staged> rows = lib.staged();
    ASSERT_EQ(rows.size(), 4);
    // The file without a record gets a new FID written into its record (it
    // ended in a plain ID3v1 tag: 46 bytes more) and keeps its date.
    const QString newFid = rows[0].FID;
    EXPECT_TRUE(M3UReader::allDigits(newFid)) << newFid.toStdString();
    EXPECT_EQ(QFileInfo(plain).size(), plainSize + 46);
    EXPECT_EQ(QFileInfo(plain).lastModified(), plainTime);
    EXPECT_EQ(rows[0].MixTime, 3000);
    EXPECT_EQ(rows[0].MixIn, QString());
    EXPECT_EQ(rows[0].Volume, 0);
    EXPECT_EQ(rows[0].Path, lists);
    const QVariantMap p = lib.track(newFid);
    ASSERT_FALSE(p.isEmpty());
    EXPECT_EQ(p["titel"].toString(), QStringLiteral("Morning Song (v2)"));
    EXPECT_EQ(p["interpret"].toString(), QStringLiteral("The Testers"));
    EXPECT_EQ(p["album"].toString(), QStringLiteral("Fixture Album"));
    EXPECT_EQ(p["genre"].toString(), QStringLiteral("Rock"));
    EXPECT_EQ(p["kommentar"].toString(), QStringLiteral("plain comment"));
    EXPECT_EQ(p["jahr"].toString(), QStringLiteral("2004"));
    EXPECT_EQ(p["track"].toString(), QStringLiteral("07"));
    EXPECT_EQ(p["path"].toString(), lists + QLatin1Char('/'));
    EXPECT_EQ(p["dlen"].toLongLong(), plainSize + 46);
    EXPECT_EQ(p["dtsdatei"].toDateTime(), plainTime.addMSecs(-plainTime.time().msec()));
    EXPECT_GT(p["dtimemsec"].toInt(), 2900);

    // A current record: imported under its own FID, the file untouched.
    EXPECT_EQ(rows[1].FID, QStringLiteral("200912345678"));
    EXPECT_EQ(rows[1].FrameStart, 15);
    EXPECT_EQ(rows[1].FrameStop, 100);
    EXPECT_EQ(QFileInfo(record).size(), recordSize);
    const QVariantMap r = lib.track(QStringLiteral("200912345678"));
    EXPECT_EQ(r["note"].toString(), QStringLiteral("4"));
    EXPECT_EQ(r["bpm"].toString(), QStringLiteral("128"));
    EXPECT_EQ(r["normalize"].toInt(), 1234);
    EXPECT_EQ(r["genre"].toString(), QStringLiteral("Eigenes Pop")); // the numeric ID3v2 genre by its name

    // Read-only: imported from its tags alone, the file left as it was.
    EXPECT_EQ(readAll(locked), lockedBytes);
    EXPECT_FALSE(QFileInfo(locked).permissions() & QFile::WriteOwner);
    const QVariantMap l = lib.track(rows[2].FID);
    EXPECT_EQ(l["titel"].toString(), QStringLiteral("Forty Eight"));
    EXPECT_EQ(l["genre"].toString(), QStringLiteral("Soundtrack"));

    // Listed again after its import: found by the record just written.
    EXPECT_EQ(rows[3].FID, newFid);
    EXPECT_EQ(lib.column(QStringLiteral("select FID from db_all")).size(), 3);

    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toInt(), 10004);
    EXPECT_EQ(messages[0][1].toString(), broken);
    EXPECT_GE(progress.count(), 3);
}

TEST(M3UImport, ANameWithoutTagsGivesArtistAndTitleAndNoPlayerDropsTheEntry)
{
    ImportLibrary lib;
    const QString lists = freshDir(QStringLiteral("lists"));
    copyFixture(QStringLiteral("mono22.mp3"), lists + QStringLiteral("/my_band - a song.MP3"));
    writeFile(lists + QStringLiteral("/l.m3u"), "my_band - a song.MP3\n");
    auto m3u = lib.m3u();
    m3u->oGxmPlay = nullptr;
    QSignalSpy errors(m3u.get(), &TvlM3U::VBError);
    QSignalSpy messages(m3u.get(), &TvlM3U::Message);
    m3u->LoadPlaylist(lists + QStringLiteral("/l.m3u"));
    EXPECT_TRUE(lib.staged().isEmpty());
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(messages.count(), 1);
    EXPECT_EQ(m3u->ErrorCount, 3);

    m3u->oGxmPlay = &lib.player;
    m3u->LoadPlaylist(lists + QStringLiteral("/l.m3u"));
    ASSERT_EQ(lib.staged().size(), 1);
    const QVariantMap t = lib.track(lib.staged()[0].FID);
    EXPECT_EQ(t["titel"].toString(), QStringLiteral("A Song"));
    EXPECT_EQ(t["interpret"].toString(), QStringLiteral("My Band"));
    // The row's, not the file's: the record written into it holds no title
    // or artist made from its name.
    const QByteArray id3v1 = readAll(lists + QStringLiteral("/my_band - a song.MP3")).right(128);
    ASSERT_TRUE(id3v1.startsWith("TAG"));
    EXPECT_EQ(id3v1.mid(3, 60), QByteArray(60, ' '));
}

TEST(M3UImport, TrackNumbersAndFileNames)
{
    QString interpret, titel;
    SplitFileName(QStringLiteral("one_word.mp3"), interpret, titel);
    EXPECT_EQ(interpret, QStringLiteral("One Word"));
    EXPECT_EQ(titel, QStringLiteral("One Word"));
    SplitFileName(QStringLiteral("a-b-c.Mp3"), interpret, titel);
    EXPECT_EQ(interpret + QLatin1Char('|') + titel, QStringLiteral("A|b")); // a word starts after a blank
    const QList<QPair<QString, QString>> tracks{{"12", "12"}, {"7", "07"}, {"3/12", "03"}, {"", "00"}};
    for (const auto &[in, out] : tracks)
        EXPECT_EQ(FormatTrack(in), out) << in.toStdString();
}

// Every path the backup and the export write comes back through the import,
// whatever its characters: a "|" (which ends a plain path line), a line
// break, a backslash (a separator in a plain path line), blanks at either
// end of a name, a name that begins with "#" (a comment as a plain line).
// Known tracks are staged with their folder and name as listed; once the
// library no longer holds them, the files are found on disk and imported.
TEST(M3UImport, EveryPathWrittenComesBackThroughTheImport)
{
    ImportLibrary lib;
    const QString music = lib.music + QLatin1Char('/');
    const QList<QPair<QString, QString>> paths{
        {music + QStringLiteral("plain/"), QStringLiteral("a|b.mp3")},
        {music + QStringLiteral("plain/"), QStringLiteral("line\nbreak.mp3")},
        {music + QStringLiteral("plain/"), QStringLiteral("back\\slash.mp3")},
        {music + QStringLiteral("plain/"), QStringLiteral(" lead.mp3")},
        {music + QStringLiteral("plain/"), QStringLiteral("trail.mp3 ")},
        {music + QStringLiteral("plain/"), QStringLiteral("#hash.mp3")},
        {music + QStringLiteral("fol|der/"), QStringLiteral("x.mp3")},
        {music + QStringLiteral("bs\\dir/"), QStringLiteral("y.mp3")},
        {music + QStringLiteral(" lead/"), QStringLiteral("z.mp3")},
    };
    const int nid = lib.db.addPlaylist(QStringLiteral("Pfade"), lib.db.addGroup(QStringLiteral("G")));
    QStringList fids;
    for (const auto &[folder, name] : paths) {
        copyFixture(QStringLiteral("cbr44.mp3"), folder + name);
        fids << lib.db.addTrack(QStringLiteral("Band"), name, {{"Path", folder}, {"DName", name}});
        lib.db.addEntry(nid, fids.last());
    }
    const QString out = freshDir(QStringLiteral("written")) + QLatin1Char('/');
    auto m3u = lib.m3u();
    m3u->sM3UBasPath = out;
    m3u->Rollwarden(nid, QStringLiteral("backup"), false);
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "known tracks" : "found on disk");
        if (!known)
            lib.db.open().Execute(QStringLiteral("delete from db_all"));
        m3u->LoadPlaylist(out + QStringLiteral("backup.m3u"));
        const QList<Staged> staged = lib.staged();
        ASSERT_EQ(staged.size(), paths.size()) << readAll(GetDataPath() + "/M3UImportError.log").constData();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(staged[i].Path + QLatin1Char('/'), paths[i].first) << i;
            EXPECT_EQ(staged[i].DName, paths[i].second) << i;
        }
        EXPECT_EQ(m3u->ErrorCount, 0);
    }
}

// The export copies each entry's file into the export folder and lists the
// copy: two files of one name from two folders get a copy each, under names
// of their own, and the list names each entry's own copy; the same file
// listed twice is one copy. A copy's name that would read as a comment or
// lose its blank comes back too.
TEST(M3UImport, ExportCopiesOfOneNameFromTwoFoldersGetNamesOfTheirOwn)
{
    ImportLibrary lib;
    const QList<QPair<QString, QString>> sources{
        {QStringLiteral("cbr44.mp3"), lib.music + QStringLiteral("/a/song.mp3")},
        {QStringLiteral("vbr44.mp3"), lib.music + QStringLiteral("/b/song.mp3")},
        {QStringLiteral("s48.mp3"), lib.music + QStringLiteral("/c/#1 hit.mp3")},
        {QStringLiteral("mono22.mp3"), lib.music + QStringLiteral("/c/ intro.mp3")},
        {QStringLiteral("cbr44.mp3"), lib.music + QStringLiteral("/a/song.mp3")}, // listed again
    };
    const int nid = lib.db.addPlaylist(QStringLiteral("Export"), lib.db.addGroup(QStringLiteral("G")));
    QStringList bytes;
    for (const auto &[fixture, path] : sources) {
        if (!QFileInfo::exists(path))
            copyFixture(fixture, path);
        const QFileInfo info(path);
        lib.db.addEntry(
            nid, lib.db.addTrack(QStringLiteral("Band"), info.fileName(),
                                 {{"Path", info.path() + QLatin1Char('/')}, {"DName", info.fileName()}}));
    }
    QList<QByteArray> sourceBytes;
    for (const auto &source : sources)
        sourceBytes << readAll(source.second);
    const QString out = freshDir(QStringLiteral("export")) + QLatin1Char('/');
    auto m3u = lib.m3u();
    m3u->sM3UBasPath = out;
    m3u->RollwardenFilesOld(nid, QString(), QStringLiteral("Original"));
    EXPECT_EQ(m3u->ErrorCount, 0);
    const QStringList copies{QStringLiteral("song.mp3"), QStringLiteral("song (2).mp3"),
                             QStringLiteral("#1 hit.mp3"), QStringLiteral(" intro.mp3"),
                             QStringLiteral("song.mp3")};
    for (qsizetype i = 0; i < copies.size(); ++i)
        EXPECT_EQ(readAll(out + copies[i]), sourceBytes[i]) << copies[i].toStdString();

    m3u->LoadPlaylist(out + QStringLiteral("Export.m3u"));
    const QList<Staged> staged = lib.staged();
    ASSERT_EQ(staged.size(), copies.size()) << readAll(GetDataPath() + "/M3UImportError.log").constData();
    for (qsizetype i = 0; i < copies.size(); ++i)
        EXPECT_EQ(staged[i].DName, copies[i]) << i;
}
