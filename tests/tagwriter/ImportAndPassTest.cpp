// Files as other taggers leave them, imported by Intake under each tag
// choice setting and then written by Labelsmith's pass, also after the
// setting changed: an unedited pass keeps every value the file gives (the
// ID3v2 values read as before, the ID3v1 bytes as the import wrote them), an
// edit changes only what was edited, and what the pass writes every reader
// reads as written (mutagen, which the tests run through Debian's python3).
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "importer/IntakeCommit.h"
#include "importer/ReadFilesController.h"
#include "platform/audiogenie/AudioGenie.h"
#include "platform/gxmplay/FileTags.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "tagwriter/TagWriter.h"
#include "tests/importer/IntakeFixture.h"
#include "tests/support/Id3v2Bytes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tvl::test {
namespace {

namespace tags = tvl::test::id3v2;

// A text frame's content in Latin-1.
QByteArray latin1(const QByteArray &text)
{
    return '\0' + text;
}

// An ID3v1 tag; track > 0 makes it ID3v1.1 (the comment then at most 28 bytes).
QByteArray id3v1(const QByteArray &title, const QByteArray &artist, const QByteArray &album,
                 const QByteArray &year, const QByteArray &comment, int track, int genre)
{
    const auto field = [](const QByteArray &text, int width) {
        return text.left(width) + QByteArray(width - qMin<int>(int(text.size()), width), '\0');
    };
    QByteArray tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4);
    if (track > 0)
        tag += field(comment, 28) + '\0' + char(track);
    else
        tag += field(comment, 30);
    return tag + char(genre);
}

// A picture in a frame's content: encoding, mime, kind, description, bytes.
QByteArray apic(const QByteArray &mime, const QByteArray &description, const QByteArray &picture)
{
    return '\0' + mime + '\0' + char(3) + description + '\0' + picture;
}

QByteArray imageBytes(const char *format, Qt::GlobalColor colour, int width)
{
    QImage image(width, 40, QImage::Format_RGB32);
    image.fill(colour);
    for (int x = 0; x < width; x += 3)
        image.setPixel(x, x % 40, qRgb(x % 256, 7 * x % 256, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The frames of an ID3v2.4 tag walked by plain sizes: each frame's id and
// content; empty when a size leads anywhere but to the next frame, padding
// or the end.
QList<std::pair<QByteArray, QByteArray>> plainFrames(const QByteArray &file)
{
    QList<std::pair<QByteArray, QByteArray>> frames;
    const auto byte = [&](qsizetype at) { return quint32(quint8(file[at])); };
    const qsizetype end = 10 + qsizetype(byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    qsizetype at = 10;
    while (at + 10 <= end && file[at] != '\0') {
        const qsizetype size =
            qsizetype(byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7));
        if (at + 10 + size > end)
            return {};
        frames.append({file.mid(at, 4), file.mid(at + 10, size)});
        at += 10 + size;
    }
    return file.mid(at, end - at).count('\0') == end - at ? frames : decltype(frames)();
}

// The frame ids of a file's ID3v2.3 tag.
QList<QByteArray> frameIds(const QByteArray &file)
{
    QList<QByteArray> ids;
    const auto byte = [&](qsizetype at) { return quint32(quint8(file[at])); };
    const qsizetype end = 10 + qsizetype(byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    for (qsizetype at = 10; at + 10 <= end && file[at] != '\0';) {
        ids << file.mid(at, 4);
        at += 10 + qsizetype(byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7));
    }
    return ids;
}

// What the common readers take from a file's ID3v2 tag and its ID3v1 bytes.
struct Read {
    QStringList v2; // title, artist, album, year, genre, track, plain comments
    QByteArray v1;  // the last 128 bytes
    Read() = default;
    explicit Read(const QString &path)
    {
        const gxmplay::FileTags t = gxmplay::readFileTags(path);
        v2 = QStringList{t.v2Title, t.v2Artist, t.v2Album, t.v2Year, t.v2Genre, t.v2Track, t.v2Comments};
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(file.size() - 128);
            v1 = file.read(128);
        }
    }
};

// Debian's python3 with its mutagen (python3-mutagen), a tag library many
// taggers are built on: it writes the fixtures as those taggers do and
// reads back what readers that prefer ID3v2 show.
const QString kPython = QStringLiteral("/usr/bin/python3");

const char *const kMutagen = R"(
import json, sys
import mutagen.id3 as id3
mode, args = sys.argv[1], sys.argv[2:]
if mode == "write":
    for fixture in json.loads(args[0]):
        tag = id3.ID3()
        for name, value in fixture["frames"]:
            if name == "COMM":
                tag.add(id3.COMM(encoding=3, lang=value[0], desc=value[1], text=value[2]))
            else:
                tag.add(getattr(id3, name)(encoding=3, text=value))
        tag.save(fixture["path"], v1=fixture["v1"], v2_version=fixture["version"])
        if fixture.get("v1only"):
            id3.delete(fixture["path"], delete_v1=False, delete_v2=True)
else:
    out = {}
    for path in args:
        try:
            tag = id3.ID3(path, load_v1=False)
        except id3.ID3NoHeaderError:
            out[path] = []
            continue
        values = [str(tag[name]) if name in tag else "" for name in ("TIT2", "TPE1", "TALB", "TDRC", "TCON", "TRCK")]
        values += sorted("%s|%s|%s" % (c.lang, c.desc, "/".join(c.text)) for c in tag.getall("COMM"))
        out[path] = values
    print(json.dumps(out))
)";

QByteArray mutagen(const QStringList &arguments)
{
    QProcess python;
    python.start(kPython, QStringList{QStringLiteral("-c"), QString::fromUtf8(kMutagen)} + arguments);
    const bool done = python.waitForFinished(60000);
    EXPECT_TRUE(done && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        << "mutagen (python3-mutagen) failed: " << python.readAllStandardError().toStdString();
    return python.readAllStandardOutput();
}

// What mutagen reads of each file's ID3v2 tag, none of its ID3v1 bytes: the
// title, artist, album, year, genre and track, then each comment as
// "language|description|text"; nothing for a file without ID3v2.
QHash<QString, QStringList> mutagenRead(const QStringList &paths)
{
    QHash<QString, QStringList> read;
    const QJsonObject out =
        QJsonDocument::fromJson(mutagen(QStringList{QStringLiteral("read")} + paths)).object();
    for (auto it = out.begin(); it != out.end(); ++it) {
        QStringList values;
        for (const QJsonValue &v : it.value().toArray())
            values << v.toString();
        read.insert(it.key(), values);
    }
    return read;
}

// The values of an ID3v1 tag (the last 128 bytes of a file), as a reader of
// ID3v1 shows them: texts up to their first zero byte, without trailing
// blanks; the ID3v1.1 track; the genre number.
struct Id3v1 {
    QString title, artist, album, year, comment;
    int track = 0, genre = 255;
    bool operator==(const Id3v1 &) const = default;
};

Id3v1 id3v1Of(const QByteArray &last)
{
    Id3v1 v;
    if (last.size() != 128 || !last.startsWith("TAG"))
        return v;
    const auto text = [&](int at, int width) {
        QByteArray field = last.mid(at, width);
        if (const qsizetype zero = field.indexOf('\0'); zero >= 0)
            field.truncate(zero);
        return QString::fromLatin1(field).trimmed();
    };
    v.title = text(3, 30);
    v.artist = text(33, 30);
    v.album = text(63, 30);
    v.year = text(93, 4);
    const bool v11 = last[125] == '\0' && last[126] != '\0';
    v.comment = text(97, v11 ? 28 : 30);
    v.track = v11 ? quint8(last[126]) : 0;
    v.genre = quint8(last[127]);
    return v;
}

// The tag of the values (none for no values), as taggers write ID3v1.1.
QByteArray id3v1Tag(const Id3v1 &v)
{
    if (v == Id3v1())
        return {};
    return id3v1(v.title.toLatin1(), v.artist.toLatin1(), v.album.toLatin1(), v.year.toLatin1(),
                 v.comment.toLatin1(), v.track, v.genre);
}

std::ostream &operator<<(std::ostream &os, const Id3v1 &v)
{
    return os << QStringList{v.title, v.artist, v.album, v.year, v.comment}.join(u'|').toStdString() << '|'
              << v.track << '|' << v.genre;
}

class ImportAndPassTest : public IntakeTest {
protected:
    void SetUp() override
    {
        IntakeTest::SetUp();
        const QString silent = makeMp3(freshDir(QStringLiteral("audio")) + QStringLiteral("/a.mp3"), NoTags,
                                       QString(), QString());
        audio = readFile(silent);
    }

    void useSetting(int setting)
    {
        ini::WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("ID3v2Tags"),
                                       QString::number(setting), context->dataPath() + "/tavolier4.ini");
        context->settings().ID3v2Tags = setting;
    }

    // The file imported by Intake: its FID in the library.
    QString import(const QString &name, const QByteArray &bytes)
    {
        const QString path = music + u'/' + name;
        writeFile(path, bytes);
        scanToEnd(5)->closing(false);
        jet::Database conn = db->open();
        jet::Recordset rs =
            conn.OpenRecordset(QStringLiteral("select FID from db_all where DName = ?"), {name});
        return rs.Eof() ? QString() : rs.Fields(0).AsText();
    }

    // Library columns changed as a user does, and the track queued.
    void edit(const QString &fid, const QVariantMap &columns)
    {
        jet::Database conn = db->open();
        for (auto it = columns.cbegin(); it != columns.cend(); ++it)
            conn.Execute(QStringLiteral("update db_all set [%1] = ? where FID = ?").arg(it.key()),
                         {it.value(), fid});
        conn.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
    }

    qint32 pass()
    {
        TagWriter writer(*context);
        writer.onLog = [this](const QString &action, const QString &detail, qint32, const QString &text) {
            log << action + u'|' + detail + u'|' + text;
        };
        return writer.WriteQueuedTags();
    }

    QString waitingPicture(const QString &fid, const QByteArray &bytes)
    {
        const QString path =
            context->dataPath() + QStringLiteral("/Image/save/") + fid + QStringLiteral(".jpg");
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
        return path;
    }

    QByteArray audio;
    QStringList log;
};

// A tag of the version and the file's audio, with an ID3v1 tag after it.
QByteArray file(int version, const QList<QByteArray> &frames, const QByteArray &audio, const QByteArray &v1)
{
    return tags::tag(version, 0, frames.join(), 256) + audio + v1;
}

TEST_F(ImportAndPassTest, AFilesOwnValuesStayWhateverTheSettingWasAndReadersShowWhatTheyShowedBefore)
{
    // Files in the forms common taggers leave them, imported by Intake under
    // each tag choice setting; the setting then changed (first to the
    // default), and the pass run unedited under each other setting in turn.
    // A file's own ID3v2 values are never cut or replaced, no comment is
    // copied, the ID3v1 side keeps what the import left there, no value
    // made from the file's name goes into a tag, and a file that had no
    // ID3v2 tag gets one showing what its ID3v1 tag showed. Read back by
    // mutagen and by the ID3v1 bytes.
    const QString longTitle = QString::fromLatin1("Long title ").repeated(94).left(1024);
    const QString longArtist = QString::fromLatin1("Artist ").repeated(43).left(300);
    const QString longAlbum = QString::fromLatin1("Album ").repeated(50).left(300);
    const QString longComment = QString::fromLatin1("A comment. ").repeated(520).left(5700);
    const QString fiftyTitle = QStringLiteral("A title of fifty characters, longer than ID3v1 ok");
    const auto frames = [](std::initializer_list<std::pair<const char *, QJsonValue>> list) {
        QJsonArray a;
        for (const auto &[name, value] : list)
            a.append(QJsonArray{QString::fromLatin1(name), value});
        return a;
    };
    struct Fixture {
        const char *name, *what;
        QJsonObject mutagen; // how mutagen writes it; empty: bytes of its own
        QByteArray bytes;    // after the audio
        Id3v1 own;           // its own ID3v1 values
    };
    const QList<Fixture> fixtures = {
        {"long.mp3",
         "ID3v2.4 by mutagen, values longer than their columns, no ID3v1",
         {{"version", 4},
          {"v1", 0},
          {"frames", frames({{"TIT2", longTitle},
                             {"TPE1", longArtist},
                             {"TALB", longAlbum},
                             {"TRCK", QStringLiteral("05/10")},
                             {"COMM", QJsonArray{"eng", "", longComment}}})}},
         {},
         {}},
        {"fifty.mp3",
         "ID3v2.3 and ID3v1 by mutagen, the ID3v1 title cut to 30",
         {{"version", 3},
          {"v1", 2},
          {"frames", frames({{"TIT2", fiftyTitle},
                             {"TPE1", QStringLiteral("Band")},
                             {"TDRC", QStringLiteral("1999")},
                             {"TCON", QStringLiteral("Jazz")}})}},
         {},
         {fiftyTitle.left(30), "Band", "", "1999", "", 0, 8}},
        {"twice.mp3",
         "ID3v2.4 and an ID3v1 tag of other values, as two taggers leave them",
         {},
         tags::tag(4, 0,
                   tags::frame(4, "TIT2", latin1("Version two")) + tags::frame(4, "TALB", latin1("Album")) +
                       tags::frame(4, "TCON", latin1("Jazz")) + tags::frame(4, "TRCK", latin1("3/12")) +
                       tags::frame(4, "COMM", latin1("eng") + '\0' + "v2 comment"),
                   256),
         {"One", "V1 artist", "", "0000", "v1 comment", 0, 17}},
        {"v1only.mp3",
         "ID3v1.1 only, as id3v2 -1, eyeD3 -1 and lame --id3v1-only leave it",
         {{"version", 3},
          {"v1", 2},
          {"v1only", true},
          {"frames", frames({{"TIT2", QStringLiteral("Only v1")},
                             {"TPE1", QStringLiteral("Ripper")},
                             {"TALB", QStringLiteral("Disc")},
                             {"TDRC", QStringLiteral("2003")},
                             {"TRCK", QStringLiteral("4")},
                             {"TCON", QStringLiteral("Rock")}})}},
         {},
         {"Only v1", "Ripper", "Disc", "2003", "", 4, 17}},
        {"the_band - no tags.mp3", "no tags at all", {}, {}, {}},
    };
    QJsonArray written;
    QStringList templates;
    const QString made = freshDir(QStringLiteral("fixtures"));
    for (const Fixture &f : fixtures) {
        const QString path = made + u'/' + QString::fromLatin1(f.name);
        writeFile(path, f.mutagen.isEmpty() ? f.bytes + audio + id3v1Tag(f.own) : audio);
        templates << path;
        if (!f.mutagen.isEmpty()) {
            QJsonObject fixture = f.mutagen;
            fixture.insert(QStringLiteral("path"), path);
            written.append(fixture);
        }
    }
    mutagen(
        {QStringLiteral("write"), QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact))});
    const QHash<QString, QStringList> before = mutagenRead(templates);
    for (qsizetype i = 0; i < fixtures.size(); ++i)
        ASSERT_EQ(id3v1Of(readFile(templates[i]).right(128)), fixtures[i].own) << fixtures[i].name;

    for (int setting = 1; setting <= 5; ++setting) {
        // A folder of its own per setting: its files are new to the library.
        useSetting(setting);
        const QString folder = music + QStringLiteral("/s%1/").arg(setting);
        QDir().mkpath(folder);
        QStringList paths;
        for (const QString &t : templates) {
            paths << folder + QFileInfo(t).fileName();
            ASSERT_TRUE(QFile::copy(t, paths.last()));
        }
        scanToEnd(5)->closing(false);
        QHash<QString, QString> fids;
        {
            jet::Database conn = db->open();
            jet::Recordset rs =
                conn.OpenRecordset(QStringLiteral("select DName, FID from db_all where Path = ?"), {folder});
            for (; !rs.Eof(); rs.MoveNext())
                fids.insert(rs.Fields(0).AsText(), rs.Fields(1).AsText());
        }
        ASSERT_EQ(fids.size(), fixtures.size()) << "setting " << setting;

        QList<Id3v1> imported;
        for (qsizetype i = 0; i < fixtures.size(); ++i) {
            SCOPED_TRACE(QStringLiteral("import under setting %1, %2")
                             .arg(setting)
                             .arg(fixtures[i].what)
                             .toStdString());
            imported << id3v1Of(readFile(paths[i]).right(128));
            // Under "ID3v2 only" the row takes nothing of the ID3v1 side:
            // it stays as it was.
            const bool ownId3v1 = fixtures[i].own != Id3v1();
            if (ownId3v1 && (setting == 4 || fixtures[i].mutagen.value(QStringLiteral("v1only")).toBool())) {
                EXPECT_EQ(imported.last(), fixtures[i].own);
            }
            // An artist and title made from the file's name (where the
            // tags the setting reads give neither) go into no tag.
            const bool named = !ownId3v1 && (before.value(templates[i]).isEmpty() || setting == 3);
            if (named) {
                EXPECT_TRUE(imported.last().title.isEmpty() && imported.last().artist.isEmpty())
                    << imported.last();
            }
        }

        // The setting changed since the import: first to the default (or
        // from it), then to each other one, a pass under each, and back.
        QList<int> later;
        for (int s : {2, 1, 3, 4, 5})
            if (s != setting)
                later << s;
        later << setting;
        for (qsizetype k = 0; k < later.size(); ++k) {
            useSetting(later[k]);
            QList<QByteArray> bytes;
            for (const QString &path : paths)
                bytes << readFile(path);
            for (const QString &fid : std::as_const(fids))
                edit(fid, {});
            ASSERT_EQ(pass(), fixtures.size()) << log.join(u'\n').toStdString();
            if (k > 0) {
                // Once the station's frames are in, an unedited pass under
                // any other setting changes no byte.
                for (qsizetype i = 0; i < paths.size(); ++i)
                    EXPECT_TRUE(readFile(paths[i]) == bytes[i]) << fixtures[i].what << ", imported under "
                                                                << setting << ", passed under " << later[k];
                continue;
            }
            const QHash<QString, QStringList> passed = mutagenRead(paths);
            for (qsizetype i = 0; i < fixtures.size(); ++i) {
                const Fixture &f = fixtures[i];
                SCOPED_TRACE(QStringLiteral("imported under setting %1, passed under %2: %3")
                                 .arg(setting)
                                 .arg(later[k])
                                 .arg(f.what)
                                 .toStdString());
                EXPECT_EQ(id3v1Of(readFile(paths[i]).right(128)), imported[i]);
                QStringList want = before.value(templates[i]);
                if (want.isEmpty()) {
                    // A tag made anew shows what the row took of the file:
                    // the ID3v1 values, under "ID3v2 only" the genre alone.
                    const bool took = setting != 4 && f.own != Id3v1();
                    want = {took ? f.own.title : QString(),
                            took ? f.own.artist : QString(),
                            took ? f.own.album : QString(),
                            took ? f.own.year : QString(),
                            f.own.genre == 17 ? QStringLiteral("Rock") : QString(),
                            took ? QStringLiteral("04") : QString()};
                }
                EXPECT_EQ(passed.value(paths[i]).mid(0, 6), want.mid(0, 6));
                EXPECT_EQ(passed.value(paths[i]).mid(6), want.mid(6)) << "comments";
            }
        }
    }
}

TEST_F(ImportAndPassTest, ATrackEditKeepsItsTotalAndNoTextThatIsNoTrackOrYearGoesIntoTheirFrames)
{
    // A file as mutagen writes ID3v2.3 with ID3v1, imported; each copy gets
    // one edit. A track keeps the total of "n/total"; a text readers take
    // for no track or year leaves the frame as it was, and the log says so.
    useSetting(2);
    const QString made = freshDir(QStringLiteral("fixture")) + QStringLiteral("/made.mp3");
    writeFile(made, audio);
    QJsonArray frames{QJsonArray{"TIT2", "Song"}, QJsonArray{"TRCK", "05/10"}, QJsonArray{"TDRC", "1999"}};
    mutagen(
        {QStringLiteral("write"),
         QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{
                                             {"path", made}, {"version", 3}, {"v1", 2}, {"frames", frames}}})
                               .toJson(QJsonDocument::Compact))});
    const struct {
        const char *column, *value;
        const char *year, *track; // what mutagen reads after the pass
        int id3v1Track;           // the ID3v1.1 track byte (the record holds the row's text)
        const char *logged;       // in the log line, where the value is not written
    } cases[] = {
        {"Track", "7", "1999", "7/10", 7, nullptr},
        {"Track", "7/12", "1999", "7/12", 7, nullptr},
        {"Track", "A1", "1999", "05/10", 0, "\"A1\""},
        {"Jahr", "1999-05-03", "1999", "05/10", 5, "\"1999-05-03\""},
        {"Jahr", "0", "1999", "05/10", 5, "\"0\""},
        {"Jahr", "2004", "2004", "05/10", 5, nullptr},
    };
    QStringList paths, fids;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        paths << music + QStringLiteral("/edit%1.mp3").arg(i);
        ASSERT_TRUE(QFile::copy(made, paths.last()));
    }
    scanToEnd(5)->closing(false);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        jet::Database conn = db->open();
        jet::Recordset rs = conn.OpenRecordset(QStringLiteral("select FID from db_all where DName = ?"),
                                               {QFileInfo(paths[i]).fileName()});
        ASSERT_FALSE(rs.Eof());
        fids << rs.Fields(0).AsText();
        edit(fids.last(), {{QString::fromLatin1(cases[i].column), QString::fromLatin1(cases[i].value)}});
    }
    ASSERT_EQ(pass(), qint32(paths.size())) << log.join(u'\n').toStdString();
    const QHash<QString, QStringList> read = mutagenRead(paths);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(std::string(c.column) + " " + c.value);
        const QStringList values = read.value(paths[i]);
        ASSERT_GE(values.size(), 6);
        EXPECT_EQ(values[0], QStringLiteral("Song"));
        EXPECT_EQ(values[3], QString::fromLatin1(c.year));
        EXPECT_EQ(values[5], QString::fromLatin1(c.track));
        EXPECT_EQ(id3v1Of(readFile(paths[i]).right(128)).track, c.id3v1Track);
        const QStringList lines = log.filter(paths[i]);
        if (c.logged) {
            EXPECT_EQ(lines.size(), 1);
            for (const QString &line : lines)
                EXPECT_TRUE(line.contains(QString::fromLatin1(c.logged))) << line.toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
        }
    }
}

TEST_F(ImportAndPassTest, TheRecordKeepsTheIdThreeVOneOneTrackAndTheGenreTheRowNames)
{
    useSetting(2);
    struct Case {
        const char *name;
        QByteArray v2Genre;
        int v1Genre;
        int genreByte; // what the record's ID3v1 tag holds
    };
    const Case cases[] = {{"a genre number in ID3v2", "(13)", 255, 13},
                          {"ID3v1 Rock, ID3v2 Jazz", "Jazz", 17, 8},
                          {"no ID3v2 genre, ID3v1 Rock", "", 17, 17}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> frames{tags::frame(3, "TIT2", latin1("Song"))};
        if (!c.v2Genre.isEmpty())
            frames << tags::frame(3, "TCON", latin1(c.v2Genre));
        // As id3v2 -1 -T 9 leaves it: ID3v1.1 with track 9.
        const QString name = QStringLiteral("g%1.mp3").arg(++n);
        const QString fid =
            import(name, file(3, frames, audio, id3v1("Song", "", "", "", "note", 9, c.v1Genre)));
        ASSERT_FALSE(fid.isEmpty());
        const QString path = music + u'/' + name;
        const QByteArray imported = readFile(path).right(128);
        ASSERT_TRUE(imported.startsWith("TAG"));
        EXPECT_EQ(imported[125], '\0');
        EXPECT_EQ(int(quint8(imported[126])), 9);
        EXPECT_EQ(int(quint8(imported[127])), c.genreByte);
        EXPECT_EQ(QByteArray(imported.constData() + 97, 4), QByteArray("note"));

        edit(fid, {});
        ASSERT_EQ(pass(), 1);
        EXPECT_EQ(readFile(path).right(128).toHex(' ').toStdString(), imported.toHex(' ').toStdString());
    }
}

TEST_F(ImportAndPassTest, AYearEditInIdThreeVTwoThreeLeavesNoDayOrTimeBehind)
{
    useSetting(2);
    const QString fid =
        import(QStringLiteral("year.mp3"),
               file(3,
                    {tags::frame(3, "TIT2", latin1("Dated")), tags::frame(3, "TYER", latin1("2001")),
                     tags::frame(3, "TDAT", latin1("0106")), tags::frame(3, "TIME", latin1("1200")),
                     tags::frame(3, "TPE1", latin1("Band"))},
                    audio, QByteArray()));
    ASSERT_FALSE(fid.isEmpty());
    const QString path = music + QStringLiteral("/year.mp3");
    edit(fid, {{QStringLiteral("Jahr"), QStringLiteral("2024")}});
    ASSERT_EQ(pass(), 1);
    const QList<QByteArray> ids = frameIds(readFile(path));
    EXPECT_FALSE(ids.contains("TDAT"));
    EXPECT_FALSE(ids.contains("TIME"));
    EXPECT_TRUE(ids.contains("TPE1"));
    EXPECT_EQ(gxmplay::readFileTags(path).v2Year, QStringLiteral("2024"));
}

TEST_F(ImportAndPassTest, ACoverInAnIdThreeVTwoFourTagOfPlainSizesTakesAPlainSize)
{
    useSetting(2);
    // A tag whose frames carry plain sizes, as some writers store them: a
    // frame of 200 bytes cannot be read synchsafe.
    const QByteArray comment = latin1("eng") + '\0' + QByteArray(196, 'x');
    const QByteArray plain = QByteArray("COMM") + tags::sizeBytes(quint32(comment.size()), 4, false) +
                             QByteArray(2, '\0') + comment;
    const QByteArray tag = tags::tag(
        4, 0, tags::frame(4, "TIT2", latin1("Plain")) + plain + tags::frame(4, "TPE1", latin1("Band")), 64);
    const QString fid = import(QStringLiteral("plain.mp3"), tag + audio);
    ASSERT_FALSE(fid.isEmpty());
    const QString path = music + QStringLiteral("/plain.mp3");
    ASSERT_FALSE(plainFrames(readFile(path)).isEmpty());

    const QByteArray cover = imageBytes("JPEG", Qt::blue, 400);
    ASSERT_GT(cover.size(), 128);
    waitingPicture(fid, cover);
    edit(fid, {});
    ASSERT_EQ(pass(), 1) << log.join(u'\n').toStdString();
    const auto frames = plainFrames(readFile(path));
    ASSERT_FALSE(frames.isEmpty()) << "a frame's size leads nowhere when read plain";
    QByteArray picture;
    for (const auto &[id, content] : frames)
        if (id == "APIC")
            picture = content;
    EXPECT_TRUE(picture.endsWith(cover));
    audiogenie::AudioGenie read;
    ASSERT_TRUE(read.OpenFile(path));
    ASSERT_EQ(read.PictureCount(), 1);
    EXPECT_EQ(read.PictureData(1), cover);
    EXPECT_EQ(read.Title(), QStringLiteral("Plain"));
}

TEST_F(ImportAndPassTest, ANewCoverReplacesOnlyTheFrameTheStationWrote)
{
    useSetting(2);
    // Another program embedded cover.jpg with a description of its own; the
    // station embeds the same picture, then a new one.
    const QByteArray first = imageBytes("JPEG", Qt::red, 60);
    const QString fid = import(QStringLiteral("cover.mp3"),
                               file(3,
                                    {tags::frame(3, "TIT2", latin1("Covered")),
                                     tags::frame(3, "APIC", apic("image/jpeg", "cover desc", first))},
                                    audio, QByteArray()));
    ASSERT_FALSE(fid.isEmpty());
    const QString path = music + QStringLiteral("/cover.mp3");

    waitingPicture(fid, first);
    edit(fid, {});
    ASSERT_EQ(pass(), 1);
    const QByteArray second = imageBytes("PNG", Qt::green, 70);
    waitingPicture(fid, second);
    edit(fid, {});
    ASSERT_EQ(pass(), 1) << log.join(u'\n').toStdString();

    audiogenie::AudioGenie read;
    ASSERT_TRUE(read.OpenFile(path));
    ASSERT_EQ(read.PictureCount(), 2);
    EXPECT_EQ(read.PictureData(1), first);
    EXPECT_EQ(read.PictureData(2), second);
    // The other program's frame as it wrote it, its description and all.
    EXPECT_TRUE(readFile(path).contains(apic("image/jpeg", "cover desc", first)));
}

} // namespace
} // namespace tvl::test
