// The same values written again: every field the tag writer sets, empty,
// filled, outside Latin-1, at its longest and removed (Null), over each form
// of frames a file may already hold: none, this writer's own, an older
// writer's empty and duplicate frames, another program's ID3v2.4 tag. The
// second pass changes no byte, and the importer's reading gives back what
// was written (a year or track no reader takes for one is not written, and
// an empty value the file's ID3v1 side lacks too is no edit: the file keeps
// its frame). And a pass that runs between a library change and its queue
// row never takes the edit away.
#include "importcommon/TvlID3Field.h"
#include "library/TVLFunction.h"
#include "platform/gxmplay/FileTags.h"
#include "platform/jet/DBEngine.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "tests/support/TestEnv.h"
#include "tests/tagwriter/TagWriterFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tvl::test {
namespace {

// The text columns the writer puts into ID3v2 frames, with their frames'
// names as the importer looks them up ("" for the plain comment; none for
// the text values).
const QStringList kTextColumns = {"Titel",     "Interpret", "Album", "Kategorie", "Genre",
                                  "Kommentar", "Situation", "Tempo", "Stimmung",  "User1",
                                  "User2",     "User3",     "User4", "User5",     "Image"};

enum class Values { Empty, Filled, NonLatin, Longest, Removed };
enum class Before { Nothing, OwnWriting, OlderWriter, OtherProgram };

const char *name(Values v)
{
    const char *names[] = {"empty", "filled", "non-Latin", "longest", "removed"};
    return names[int(v)];
}

const char *name(Before b)
{
    const char *names[] = {"no frames", "own frames", "older writer's frames", "ID3v2.4 of another program"};
    return names[int(b)];
}

// A column's value of the kind; each column its own text.
QVariant valueOf(Values kind, const QString &column)
{
    const QHash<QString, std::array<const char *, 3>> narrow{// filled, non-Latin, longest
                                                             {"Jahr", {"1998", "二〇二四", "2024"}},
                                                             {"Track", {"7", "七", "12"}},
                                                             {"BPM", {"128", "百", "999"}},
                                                             {"Note", {"4", "五", "5"}}};
    switch (kind) {
    case Values::Empty:
        return QString();
    case Values::Removed:
        return QVariant();
    case Values::Filled:
        return narrow.contains(column) ? QString::fromUtf8(narrow[column][0]) : column + QStringLiteral(" A");
    case Values::NonLatin:
        return narrow.contains(column) ? QString::fromUtf8(narrow[column][1])
                                       : column + QStringLiteral(" Ωμέγα 東京");
    case Values::Longest:
        break;
    }
    if (narrow.contains(column))
        return QString::fromUtf8(narrow[column][2]);
    // The column's width, in characters that take two bytes in a frame.
    return (column + QString(255, QChar(0x3a9))).left(255);
}

QVariantMap rowOf(Values kind)
{
    // The length: none, a length, the largest the record holds, Null.
    const QVariant lengths[] = {0, 3000, 3000, 2147483647, QVariant()};
    QVariantMap row{{"DTimeMsec", lengths[int(kind)]},
                    {"DBit", 128},
                    {"DKhz", 44100},
                    {"FrameStart", 0},
                    {"FrameStop", 100}};
    for (const QString &column : kTextColumns + QStringList{"Jahr", "Track", "BPM", "Note"})
        row.insert(column, valueOf(kind, column));
    return row;
}

// What a file held before, where a Null column leaves it: track number,
// tempo and the first popularity meter.
struct Kept {
    QString track, bpm, owner;
    int rating = -1; // -1: no popularity meter
    // The plain comment a reader takes where the row's is empty: another
    // program's, or the file's own where its ID3v1 side has none (reading
    // that side only, Intake imports no comment: no edit).
    QString comment;
    // The year the file keeps where the row's is empty (its ID3v1 side has
    // none) or no year of four digits.
    QString year;
    // The station wrote its record (with the tempo) before: an empty tempo
    // then is an edit; without it, a reader of the record takes no tempo
    // either, and the file keeps its frame.
    bool ownRecord = false;
};

// ---- ID3v2 tags as other writers left them, byte by byte ----

QByteArray sizeBytes(quint32 n, bool synchsafe)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[3 - i] = char(synchsafe ? (n >> (7 * i)) & 0x7f : (n >> (8 * i)) & 0xff);
    return b;
}

QByteArray frame(int version, const char *id, const QByteArray &data)
{
    return QByteArray(id, 4) + sizeBytes(quint32(data.size()), version == 4) + QByteArray(2, '\0') + data;
}

QByteArray id3v2(int version, const QList<QByteArray> &frames)
{
    const QByteArray body = frames.join() + QByteArray(64, '\0');
    return QByteArray("ID3") + char(version) + QByteArray(2, '\0') + sizeBytes(quint32(body.size()), true) +
           body;
}

QByteArray popm(const char *owner, int rating, int counter)
{
    return QByteArray(owner) + '\0' + char(rating) + sizeBytes(quint32(counter), false);
}

// An older writer: Latin-1 frames, the station's comments written empty
// (read back without their description), names in another case and twice.
QByteArray olderWritersTag()
{
    const auto f = [](const char *id, const QByteArray &data) { return frame(3, id, data); };
    const QByteArray latin1(1, '\0');
    return id3v2(
        3, {f("TIT2", latin1 + "alter Titel"), f("TRCK", latin1 + "5"), f("TBPM", latin1 + "101"),
            f("COMM", latin1 + "deu" + '\0' + "alter Kommentar"),
            f("COMM", latin1 + "engDedizIdazo_Situation" + '\0'),
            f("COMM", latin1 + "engDedizIdazo_Situation" + '\0'),
            f("COMM", latin1 + "engDedizIdazo_Tempo" + '\0'),
            f("COMM", latin1 + "engDEDIZIDAZO_MOOD" + '\0' + "alt"),
            f("COMM", latin1 + "engDedizIdazo_Mood" + '\0' + "zweite"),
            f("TXXX", latin1 + "Tavolier_User1" + '\0'), f("TXXX", latin1 + "tavolier_user2" + '\0' + "alt2"),
            f("TXXX", latin1 + "Tavolier_User2" + '\0' + "zweite2"), f("POPM", popm("Tavolier", 3, 1))});
}

// Another program: ID3v2.4 in UTF-8, a described first comment, the plain
// one behind it, station names in lower case, another owner's rating.
QByteArray otherProgramsTag()
{
    const auto f = [](const char *id, const QByteArray &data) { return frame(4, id, data); };
    const QByteArray utf8(1, '\3');
    return id3v2(4, {f("TIT2", utf8 + "Fremder Titel"), f("TDRC", utf8 + "2001-05-06"),
                     f("TRCK", utf8 + "3/12"), f("TBPM", utf8 + "95"), f("TCON", utf8 + "Jazz"),
                     f("COMM", utf8 + "engOther tool" + '\0' + "notes"),
                     f("COMM", utf8 + "eng" + '\0' + "fremder Kommentar"),
                     f("COMM", utf8 + "engdedizidazo_tempo" + '\0' + "langsam"),
                     f("TXXX", utf8 + "tavolier_user3" + '\0' + "u3"), f("TXXX", utf8 + "Other" + '\0' + "x"),
                     f("POPM", popm("someone@example.org", 200, 5))});
}

// A comment in UTF-16 with its byte order mark, as other programs write it.
QByteArray utf16Comment(const char *language, const QString &description, const QString &text)
{
    const auto utf16 = [](const QString &s) {
        QByteArray b("\xff\xfe", 2);
        for (const QChar c : s)
            b.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        return b;
    };
    return frame(3, "COMM",
                 '\1' + QByteArray(language, 3) + utf16(description) + QByteArray(2, '\0') + utf16(text));
}

// The body of the first frame id of the file's ID3v2.3 tag; empty without one.
QByteArray frameBody(const QByteArray &file, const char *id)
{
    if (!file.startsWith("ID3") || file.size() < 10)
        return QByteArray();
    const auto byte = [&](qsizetype at) { return quint32(quint8(file[at])); };
    const qsizetype end = 10 + qsizetype(byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    for (qsizetype at = 10; at + 10 <= qMin(end, file.size()) && file[at] != '\0';) {
        const qsizetype size =
            qsizetype(byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7));
        if (file.mid(at, 4) == id)
            return file.mid(at + 10, size);
        at += 10 + size;
    }
    return QByteArray();
}

// The frames of the kinds a file may hold more than one of, as "a|b|c" lines.
struct Frames {
    QStringList comments, userTexts, ratings;
};

Frames framesOf(const audiogenie::AudioGenie &tag)
{
    Frames f;
    for (int i = 1; i <= tag.CommentCount(); ++i)
        f.comments << QStringList{tag.CommentLanguage(i), tag.CommentDescription(i), tag.CommentText(i)}.join(
            u'|');
    for (int i = 1; i <= tag.UserTextCount(); ++i)
        f.userTexts << tag.UserTextDescription(i) + u'|' + tag.UserText(i);
    for (int i = 1; i <= tag.PopularimeterCount(); ++i)
        f.ratings << QStringLiteral("%1|%2|%3")
                         .arg(tag.PopularimeterOwner(i))
                         .arg(tag.PopularimeterRating(i))
                         .arg(tag.PopularimeterCounter(i));
    return f;
}

// What the importer reads from a file.
struct ReadBack {
    QMap<QString, QString> columns;
    QString owner;
    int rating = -1;
};

ReadBack readBack(const QString &path)
{
    ReadBack r;
    r.columns = TagWriterTest::importedValues(path);
    // The rating's frame, through the tag control: the station's own,
    // else the first.
    audiogenie::AudioGenie tag;
    if (tag.OpenFile(path) && tag.PopularimeterCount() > 0) {
        int at = 1;
        for (int i = 1; i <= tag.PopularimeterCount(); ++i)
            if (tag.PopularimeterOwner(i) == QLatin1String("Tavolier"))
                at = i;
        r.owner = tag.PopularimeterOwner(at);
        r.rating = tag.PopularimeterRating(at);
    }
    return r;
}

// What the writer wrote, as the importer reads it back.
ReadBack expected(const QVariantMap &row, const Kept &kept)
{
    ReadBack r;
    for (const QString &column : kTextColumns + QStringList{"Jahr"})
        r.columns.insert(column, row.value(column).toString().trimmed());
    r.columns.insert("FID", row.value("FID").toString());
    r.columns.insert("record FID", row.value("FID").toString().left(12));
    // Track, tempo and rating go through the record's fields.
    const auto recordText = [&](const char *column, int width) {
        return vbrt::fromWindows1252(vbrt::toWindows1252(row.value(column).toString()).left(width));
    };
    // A track or year readers would not take for one is not written: the
    // file keeps its own.
    const QString track = row.value("Track").toString().trimmed();
    const bool trackNumber = QRegularExpression("^[0-9]+(/[0-9]+)?$").match(track).hasMatch();
    r.columns.insert("Track",
                     row.value("Track").isNull() || (!track.isEmpty() && !trackNumber) ? kept.track : track);
    const QString year = row.value("Jahr").toString().trimmed();
    if (!QRegularExpression("^[0-9]{4}$").match(year).hasMatch())
        r.columns.insert("Jahr", kept.year);
    const double bpm = vbrt::Val(row.value("BPM").toString());
    r.columns.insert("BPM", row.value("BPM").isNull() ? kept.bpm
                            : bpm > 0                 ? QString::number(std::llround(bpm))
                            : row.value("BPM").toString().isEmpty() && !kept.ownRecord ? kept.bpm
                                                                                       : QString());
    if (r.columns.value("Kommentar").isEmpty())
        r.columns.insert("Kommentar", kept.comment);
    r.owner = row.value("Note").isNull() ? kept.owner : QStringLiteral("Tavolier");
    r.rating = row.value("Note").isNull() ? kept.rating : int(vbrt::Val(recordText("Note", 1)));
    return r;
}

class SameValuesTest : public TagWriterTest {
protected:
    void TearDown() override
    {
        jet::setFaultHook(nullptr);
        TagWriterTest::TearDown();
    }

    // A file holding the frames of the form, and what a Null column leaves.
    QString fileBefore(Before form, const QString &name, Kept &kept)
    {
        const QString path = musicFile(QStringLiteral("s48.mp3"), name);
        QByteArray head;
        switch (form) {
        case Before::Nothing:
            return path;
        case Before::OwnWriting:
            // A track other than the one the fixture's ID3v1.1 tag holds (3),
            // so the first pass writes a frame of it.
            kept = {QStringLiteral("4"), QStringLiteral("77"), QStringLiteral("Tavolier"), 2};
            kept.ownRecord = true;
            return path; // written by the first pass
        case Before::OlderWriter:
            kept = {QStringLiteral("5"), QStringLiteral("101"), QStringLiteral("Tavolier"), 3,
                    QStringLiteral("alter Kommentar")};
            head = olderWritersTag();
            break;
        case Before::OtherProgram:
            kept = {QStringLiteral("3"),
                    QStringLiteral("95"),
                    QStringLiteral("someone@example.org"),
                    200,
                    QStringLiteral("fremder Kommentar"),
                    QStringLiteral("2001-05-06")};
            head = otherProgramsTag();
            break;
        }
        QFile f(path);
        const QByteArray audio = readFile(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(head + audio);
        return path;
    }

    void setRow(const QString &fid, const QVariantMap &row)
    {
        QStringList sets;
        QVariantList values;
        for (auto it = row.begin(); it != row.end(); ++it) {
            sets << it.key() + QStringLiteral(" = ?");
            values << it.value();
        }
        values << fid;
        db->open().Execute(QStringLiteral("update db_all set ") + sets.join(u',') +
                               QStringLiteral(" where FID = ?"),
                           values);
    }
};

} // namespace

TEST_F(SameValuesTest, WritingTheSameValuesAgainChangesNoByteAndReadsBackAsWritten)
{
    struct Case {
        Values values = Values::Empty;
        Before before = Before::Nothing;
        QString path, fid;
        QVariantMap row;
        Kept kept;
    };
    QList<Case> cases;
    const QVariantMap own{{"Titel", "eigen"}, {"Kommentar", "eigener"}, {"Stimmung", "ruhig"},
                          {"User1", "u1"},    {"Track", "4"},           {"BPM", "77"},
                          {"Note", "2"}};
    for (Values v : {Values::Empty, Values::Filled, Values::NonLatin, Values::Longest, Values::Removed})
        for (Before b : {Before::Nothing, Before::OwnWriting, Before::OlderWriter, Before::OtherProgram}) {
            Case c;
            c.values = v;
            c.before = b;
            c.path = fileBefore(b, QStringLiteral("%1-%2.mp3").arg(int(v)).arg(int(b)), c.kept);
            c.row = rowOf(v);
            // Only the own frames come from a pass, with other values.
            c.fid = b == Before::OwnWriting ? queueTrack(c.path, own) : queueTrack(c.path, {}, 0);
            c.row.insert("FID", c.fid);
            cases << c;
        }
    ASSERT_EQ(pass(), 5);
    for (const Case &c : std::as_const(cases)) {
        setRow(c.fid, c.row);
        queue(c.fid);
    }
    ASSERT_EQ(pass(), int(cases.size()));
    QList<QByteArray> once;
    for (const Case &c : std::as_const(cases)) {
        once << readFile(c.path);
        queue(c.fid);
    }
    ASSERT_EQ(pass(), int(cases.size()));

    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(name(c.values)) + " values over " + name(c.before));
        EXPECT_TRUE(readFile(c.path) == once[i]) << "the second pass changed the file";
        const ReadBack got = readBack(c.path);
        const ReadBack want = expected(c.row, c.kept);
        for (auto it = want.columns.begin(); it != want.columns.end(); ++it)
            EXPECT_EQ(got.columns.value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(got.owner, want.owner);
        EXPECT_EQ(got.rating, want.rating);
        // The length, which the importer does not read back, through the tag library.
        const audiogenie::AudioGenie tag = tagOf(c.path);
        EXPECT_EQ(tag.LengthMs(), c.row.value("DTimeMsec").toInt());
        // No frame without a text, that could not be told from none.
        for (int n = 1; n <= tag.CommentCount(); ++n)
            EXPECT_FALSE(tag.CommentText(n).isEmpty()) << "comment " << n;
        for (int n = 1; n <= tag.UserTextCount(); ++n)
            EXPECT_FALSE(tag.UserText(n).isEmpty()) << "user text " << n;
    }
}

TEST_F(SameValuesTest, EachMeaningLeavesOneFrameHoldingTheValueAsWritten)
{
    // Frame forms a file may already hold, and values in forms the writer
    // must keep: after a pass each comment (language and description) and
    // each user text has one frame, holding the value written; an empty
    // value leaves none; every value reads back as the station wrote it.
    const QByteArray latin1(1, '\0');
    const auto comm = [&](const char *language, const QByteArray &description, const QByteArray &text) {
        return frame(3, "COMM", latin1 + QByteArray(language, 3) + description + '\0' + text);
    };
    const auto txxx = [&](const QByteArray &description, const QByteArray &text) {
        return frame(3, "TXXX", latin1 + description + '\0' + text);
    };
    const QString mark(QChar(0xfeff));
    struct Result {
        Frames frames;
        audiogenie::AudioGenie tag;
        ReadBack importer;
        QByteArray file;
    };
    const struct {
        const char *what;
        QList<QByteArray> before; // the file's frames
        QVariantMap row;
        std::function<void(const Result &)> check;
    } cases[] = {
        {"a described comment first, the plain one later",
         {comm("eng", "Other tool", "notes"), comm("deu", "", "alt")},
         {{"Kommentar", "neu"}},
         [](const Result &r) {
             // Each in its place.
             EXPECT_EQ(r.frames.comments, (QStringList{"eng|Other tool|notes", "deu||neu"}));
         }},
        {"the mood in a deu frame, then in an eng frame",
         {comm("deu", "", "alt"), comm("deu", "DedizIdazo_Mood", "deutsch"),
          comm("eng", "DedizIdazo_Mood", "alt")},
         {{"Kommentar", "neu"}, {"Stimmung", "froh"}},
         [](const Result &r) {
             EXPECT_EQ(r.frames.comments, (QStringList{"deu||neu", "eng|DedizIdazo_Mood|froh"}));
             EXPECT_EQ(r.importer.columns.value("Stimmung"), "froh");
         }},
        {"a user text twice, in another case",
         {txxx("tavolier_user2", "alt"), txxx("Tavolier_User2", "zweite"), txxx("Other", "x"),
          txxx("Other", "y")},
         {{"User2", "neu"}},
         [](const Result &r) {
             // Another program's frames are its own, duplicates included.
             const QRegularExpression user2("^tavolier_user2\\|", QRegularExpression::CaseInsensitiveOption);
             EXPECT_EQ(r.frames.userTexts.filter(user2), QStringList{"Tavolier_User2|neu"});
             EXPECT_EQ(r.frames.userTexts.filter(QRegularExpression("^Other\\|")),
                       (QStringList{"Other|x", "Other|y"}));
         }},
        {"a blank rating over the station's rating",
         {frame(3, "POPM", popm("Tavolier", 3, 1))},
         {{"Note", " "}},
         [](const Result &r) { EXPECT_EQ(r.frames.ratings, QStringList{"Tavolier|0|1"}); }},
        {"an empty rating",
         {},
         {{"Note", ""}},
         [](const Result &r) { EXPECT_EQ(r.frames.ratings, QStringList{"Tavolier|0|1"}); }},
        {"a rating of 0",
         {},
         {{"Note", "0"}},
         [](const Result &r) { EXPECT_EQ(r.frames.ratings, QStringList{"Tavolier|0|1"}); }},
        {"a genre that reads back as none",
         {},
         {{"Genre", "(255)"}},
         [&](const Result &r) { EXPECT_EQ(frameBody(r.file, "TCON"), latin1 + "(255)"); }},
        {"a genre by its number",
         {},
         {{"Genre", "17"}},
         [&](const Result &r) {
             // ID3v2.3's own form of a genre number, which every reader takes as the number.
             EXPECT_EQ(frameBody(r.file, "TCON"), latin1 + "(17)");
             EXPECT_EQ(r.tag.Genre(), "17");
             EXPECT_EQ(r.importer.columns.value("Genre"), "17");
         }},
        {"texts with a leading byte order mark",
         {utf16Comment("eng", "Other tool", mark + "notes")},
         {{"Titel", mark + "Titel"}, {"Kommentar", mark + "Kommentar"}, {"User1", mark + "u1"}},
         [mark](const Result &r) {
             EXPECT_EQ(r.tag.Title(), mark + "Titel");
             EXPECT_EQ(r.frames.comments,
                       (QStringList{"eng|Other tool|" + mark + "notes", "deu||" + mark + "Kommentar"}));
             EXPECT_EQ(r.frames.userTexts.filter("Tavolier_User1|"),
                       QStringList{"Tavolier_User1|" + mark + "u1"});
             EXPECT_EQ(r.importer.columns.value("Titel"), mark + "Titel");
             EXPECT_EQ(r.importer.columns.value("User1"), mark + "u1");
         }},
        {"a track of one digit",
         {},
         {{"Track", "1"}},
         [](const Result &r) {
             EXPECT_EQ(r.tag.Track(), "1");
             // The record keeps its width.
             EXPECT_EQ(QByteArray(TagRecord::fromBytes(r.file.right(TagRecord::kSize)).Track, 2), "1 ");
         }},
        {"halves made whole, down",
         {},
         {{"BPM", "2.5"}, {"DTimeMsec", 2.5}},
         [&](const Result &r) {
             EXPECT_EQ(frameBody(r.file, "TBPM"), latin1 + "2");
             EXPECT_EQ(frameBody(r.file, "TLEN"), latin1 + "2");
         }},
        {"halves made whole, up",
         {},
         {{"BPM", "3.5"}, {"DTimeMsec", 3.5}},
         [&](const Result &r) {
             EXPECT_EQ(frameBody(r.file, "TBPM"), latin1 + "4");
             EXPECT_EQ(frameBody(r.file, "TLEN"), latin1 + "4");
         }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = musicFile(QStringLiteral("s48.mp3"), QStringLiteral("form%1.mp3").arg(++n));
        if (!c.before.isEmpty()) {
            const QByteArray audio = readFile(path);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(id3v2(3, c.before) + audio);
        }
        const QString fid = queueTrack(path, c.row);
        ASSERT_EQ(pass(), 1);
        Result r{framesOf(tagOf(path)), tagOf(path), readBack(path), readFile(path)};
        c.check(r);
        // And the next pass changes nothing.
        queue(fid);
        ASSERT_EQ(pass(), 1);
        EXPECT_TRUE(readFile(path) == r.file) << "the second pass changed the file";
    }
}

TEST_F(SameValuesTest, AnEditIsNeverLostToAPassBetweenTheLibraryAndTheQueue)
{
    // Another program's library change, with a tag writer's pass run just
    // before each statement it writes.
    const struct {
        const char *what;
        std::function<void(TVLFunction &, const QString &)> edit;
        std::function<QString(const audiogenie::AudioGenie &)> inFile;
        QString before, after;
    } cases[] = {
        {"tempo", [](TVLFunction &f, const QString &fid) { f.SaveBPM(fid, QStringLiteral("140")); },
         [](const audiogenie::AudioGenie &t) { return QString::number(t.Bpm()); }, "100", "140"},
        {"cover", [](TVLFunction &f, const QString &fid) { f.SaveImage(fid, QStringLiteral("new.jpg")); },
         [](const audiogenie::AudioGenie &t) {
             for (int i = 1; i <= t.UserTextCount(); ++i)
                 if (t.UserTextDescription(i) == QLatin1String("Tavolier_Image"))
                     return t.UserText(i);
             return QString();
         },
         "old.jpg", "new.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = musicFile(QStringLiteral("mono22.mp3"), QString::fromUtf8(c.what) + ".mp3");
        const QString fid = queueTrack(path, {{"Titel", "t"}, {"BPM", "100"}, {"Image", "old.jpg"}});
        ASSERT_EQ(pass(), 1);
        ASSERT_EQ(c.inFile(tagOf(path)), c.before);

        int passes = 0;
        bool inPass = false; // the pass's own writes run no pass
        jet::setFaultHook([&](const char *step) {
            if (inPass || QByteArray(step) != "write")
                return;
            inPass = true;
            pass();
            ++passes;
            inPass = false;
        });
        TVLFunction library;
        library.DbName = db->path();
        c.edit(library, fid);
        jet::setFaultHook(nullptr);
        EXPECT_EQ(passes, 2);
        EXPECT_EQ(queued(fid), 1) << "the edit waits for the next pass";

        EXPECT_EQ(pass(), 1);
        EXPECT_EQ(c.inFile(tagOf(path)), c.after);
        EXPECT_EQ(queued(fid), 0);
    }
}

} // namespace tvl::test
