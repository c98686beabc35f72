// Tags as other taggers write them, byte by byte: ID3v2.2, ID3v2.3 with an
// extended header, ID3v2.4 with a footer, encrypted, grouped and compressed
// frames, frames the station never reads, names in two letter cases,
// comments in two languages, multi-value texts, UTF-16 without a byte order
// mark, two tags in a row. A pass with new values changes only the
// station's own frames: every other frame stays byte for byte and in its
// order, the tag keeps its version, the audio stays, and the importer's
// reading gives back the values written. A pass with the values the
// importer reads from the file leaves the tag as it was.
#include "importcommon/GlobalIntake.h"
#include "importcommon/TvlID3Field.h"
#include "platform/gxmplay/FileTags.h"
#include "tests/support/Id3v2Bytes.h"
#include "tests/support/TestEnv.h"
#include "tests/tagwriter/TagWriterFixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <zlib.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tvl::test {
namespace {

using id3v2::frame;
using id3v2::sizeBytes;

QByteArray tag(int version, const QByteArray &frames, quint8 flags = 0, const QByteArray &extended = {},
               int padding = 64)
{
    return id3v2::tag(version, flags, extended + frames, padding);
}

QByteArray latin1(const QByteArray &text)
{
    return '\0' + text;
}

QByteArray utf8(const QString &text)
{
    return '\3' + text.toUtf8();
}

// UTF-16 little endian, as some taggers write it: without a byte order mark.
QByteArray utf16WithoutMark(const QString &text)
{
    QByteArray b(1, '\1');
    for (const QChar c : text)
        b.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return b;
}

QByteArray comm(const char *language, const QByteArray &description, const QByteArray &text)
{
    return '\0' + QByteArray(language, 3) + description + '\0' + text;
}

QByteArray txxx(const QByteArray &description, const QByteArray &text)
{
    return '\0' + description + '\0' + text;
}

QByteArray popm(const QByteArray &owner, int rating, quint32 counter)
{
    return owner + '\0' + char(rating) + sizeBytes(counter, 4, false);
}

// Bytes that look like a picture: 0xFF bytes and zeros among them.
QByteArray pictureBytes(int seed)
{
    QByteArray b("\xff\xd8\xff\xe0", 4);
    for (int i = 0; i < 200; ++i)
        b.append(char((i * 37 + seed) & 0xff));
    return b + QByteArray("\xff\xd9", 2);
}

QByteArray apic(const QByteArray &description, int type, int seed)
{
    return '\0' + QByteArray("image/jpeg") + '\0' + char(type) + description + '\0' + pictureBytes(seed);
}

QByteArray compressed(const QByteArray &content)
{
    uLongf size = compressBound(uLong(content.size()));
    QByteArray out(int(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size,
             reinterpret_cast<const Bytef *>(content.constData()), uLong(content.size()));
    out.truncate(int(size));
    return sizeBytes(quint32(content.size()), 4, false) + out;
}

// A frame, whether it is one of the station's, and whether it is a second
// frame of one of the station's names (another letter case), which goes.
struct Part {
    QByteArray bytes;
    bool own = false;
    bool twin = false;
};

struct Corpus {
    const char *what;
    int version;
    QList<Part> frames;
    quint8 flags = 0;
    QByteArray extended;
    QByteArray after; // what follows the tag (a second tag)
    QVariantMap held; // values the importer reads, checked before anything is written
};

QList<Corpus> corpus()
{
    const auto v2 = [](const char *id, const QByteArray &c, bool own = false) {
        return Part{frame(2, id, c), own};
    };
    const auto v3 = [](const char *id, const QByteArray &c, bool own = false, quint16 flags = 0) {
        return Part{frame(3, id, c, flags), own};
    };
    const auto v4 = [](const char *id, const QByteArray &c, bool own = false, quint16 flags = 0) {
        return Part{frame(4, id, c, flags), own};
    };
    QByteArray encrypted;
    for (int i = 0; i < 71; ++i)
        encrypted.append(char(i * 13 + 5));
    // ID3v2.3's extended header: size 10, the check sum flag, padding 64, the check sum.
    const QByteArray extended3 = sizeBytes(10, 4, false) + QByteArray("\x80\x00", 2) +
                                 sizeBytes(64, 4, false) + QByteArray("\x12\x34\x56\x78", 4);
    const QByteArray second = tag(4, frame(4, "TIT2", utf8("Zweiter Tag")) + frame(4, "PRIV", "x\0y"));
    return {
        {"ID3v2.2",
         2,
         {v2("TT2", latin1("Alter Titel"), true), v2("TXT", latin1("Texter")),
          v2("TOA", latin1("Originalkuenstler")), v2("CRM", QByteArray("owner\0expl\0", 11) + "\x01\x02\xff"),
          v2("XYZ", "unknown"), v2("COM", comm("eng", "", "english words")),
          v2("COM", comm("deu", "", "deutsche Worte"), true), v2("TYE", latin1("1987"), true),
          v2("TP1", latin1("Alter Interpret"), true)},
         0,
         {},
         {},
         {{"Titel", "Alter Titel"}, {"Kommentar", "deutsche Worte"}, {"Jahr", "1987"}}},
        {"ID3v2.3 with an extended header",
         3,
         {v3("POPM", popm("someone@example.org", 200, 7)),
          v3("TIT2", utf16WithoutMark("Ohne Marke"), true),
          v3("APIC", apic("", 3, 1)),
          v3("APIC", apic("back", 4, 2)),
          v3("APIC", apic("artist", 8, 3)),
          v3("GEOB", QByteArray("\0application/x\0f.bin\0desc\0", 26) + "\x01\xff\x00\x02"),
          v3("PRIV", QByteArray("WM/MediaClassPrimaryID\0", 23) + "\xbc\x7d\x60\xd1"),
          v3("PRIV", QByteArray("AverageLevel\0", 13) + "\x00\x10\x00\x00", 4),
          v3("SYLT", QByteArray("\0eng\x02\x01line\0\0\0\0\x10", 15)),
          v3("UFID", QByteArray("http://musicbrainz.org\0", 23) + "1234-5678"),
          v3("USLT", QByteArray("\0eng\0some lyrics", 16)),
          v3("WXXX", QByteArray("\0home\0http://x.y", 16)),
          v3("RVAD", QByteArray("\x03\x10\x01\x00\x01\x00\x00\x00\x00", 9)),
          v3("TRDA", latin1("4th July")),
          v3("TSIZ", latin1("12345")),
          v3("TXXX", QByteArray(1, '\1') + encrypted, false, 0x0040),
          v3("POPM", QByteArray(1, '\x07') + popm("grouped@example.org", 100, 1), false, 0x0020),
          v3("TXXX", QByteArray(1, '\x09') + txxx("grouped text", "in group 9"), false, 0x0020),
          v3("TXXX", compressed(txxx("packed", "compressed words")), false, 0x0080),
          v3("TXXX", txxx("replaygain_track_gain", "-6.5 dB")),
          v3("TXXX", txxx("REPLAYGAIN_TRACK_GAIN", "-7.0 dB")),
          v3("COMM", comm("eng", "Songs-DB_Custom1", "a")),
          v3("COMM", comm("eng", "SONGS-DB_CUSTOM1", "b")),
          v3("COMM", comm("eng", "", "english comment")),
          v3("COMM", comm("deu", "", "deutscher Kommentar"), true),
          v3("TXXX", txxx("Tavolier_User1", "eins"), true),
          Part{frame(3, "TXXX", txxx("tavolier_user1", "alt")), true, true},
          v3("TXXX", txxx("Artists", QByteArray("A\0B", 3))),
          v3("TCON", latin1("(255)"), true),
          v3("POPM", popm("Tavolier", 2, 1), true)},
         0x40,
         extended3,
         {},
         {{"Titel", "Ohne Marke"}, {"Kommentar", "deutscher Kommentar"}, {"Genre", "(255)"}}},
        {"ID3v2.4 with a footer",
         4,
         {v4("TIT2", utf8("Titel"), true), v4("TPE1", utf8("A\nB").replace('\n', '\0'), true),
          v4("TDRC", utf8("2004-05-06"), true), v4("TCON", utf8("Rock\nPop").replace('\n', '\0'), true),
          v4("RVA2", QByteArray("track\0\x01\xff\xf0\x00", 10)), v4("TMOO", utf8("calm")),
          v4("TDRL", utf8("2004-07-01")), v4("TDTG", utf8("2010-01-01T10:00")),
          v4("TPRO", utf8("2004 Label")), v4("TSST", utf8("Disc one")),
          v4("TMCL", utf8("guitar\nG. Player").replace('\n', '\0')),
          v4("TXXX", utf8("Multi\nX\nY").replace('\n', '\0')),
          v4("PRIV", QByteArray("\x00\x00\x00\x0a", 4) + QByteArray("owner\0\xff\x00\xe0\x01", 10), false,
             0x0003),
          v4("COMM", '\3' + QByteArray("eng") + '\0' + "english only")},
         0x10,
         {},
         {},
         {{"Titel", "Titel"}, {"Interpret", "A B"}, {"Jahr", "2004"}, {"Kommentar", "english only"}}},
        {"two tags in a row",
         3,
         {v3("TIT2", latin1("Erster Tag"), true), v3("PRIV", QByteArray("own\0data", 8))},
         0,
         {},
         second,
         {{"Titel", "Erster Tag"}}},
    };
}

// The frames of the tag at the start of a file, each as its stored bytes.
QList<QByteArray> framesOf(const QByteArray &file)
{
    QList<QByteArray> frames;
    if (file.size() < 10 || !file.startsWith("ID3"))
        return frames;
    const int version = file[3];
    const auto byte = [&](qsizetype at) { return quint32(quint8(file[at])); };
    const auto size = [&](qsizetype at, int bytes, bool synchsafe) {
        quint32 n = 0;
        for (int i = 0; i < bytes; ++i)
            n = synchsafe ? n << 7 | (byte(at + i) & 0x7f) : n << 8 | byte(at + i);
        return qsizetype(n);
    };
    const qsizetype end = 10 + size(6, 4, true);
    qsizetype at = 10;
    if (quint8(file[5]) & 0x40)
        at += version == 3 ? 4 + size(10, 4, false) : size(10, 4, true);
    const int header = version == 2 ? 6 : 10;
    while (at + header <= end && file[at] != '\0') {
        const qsizetype n = version == 2 ? size(at + 3, 3, false) : size(at + 4, 4, version == 4);
        frames << file.mid(at, header + n);
        at += header + n;
    }
    return frames;
}

qsizetype tagSize(const QByteArray &file)
{
    const auto b = [&](int i) { return qsizetype(quint8(file[i]) & 0x7f); };
    const bool footer = file[3] == 4 && (quint8(file[5]) & 0x10);
    return 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9)) + (footer ? 10 : 0);
}

// A file's values as the importer stages them, in the columns the tag
// writer reads.
QVariantMap importerRow(const QString &path)
{
    const QMap<QString, QString> read = TagWriterTest::importedValues(path);
    const QString year = ChooseTagValue(QString(), read.value("Jahr"), true, 4, 2);
    QVariantMap row{{"Genre", CheckID3v2Genre(read.value("Genre").trimmed(), QStringList())},
                    {"Jahr", year.leftJustified(4, u' ', true)},
                    {"Note", QVariant()},
                    {"Track", QVariant()},
                    {"BPM", QVariant()},
                    {"DTimeMsec", 0},
                    {"DBit", 128},
                    {"DKhz", 22050},
                    {"FrameStart", 0},
                    {"FrameStop", 0}};
    for (const char *column : {"Titel", "Interpret", "Album", "Kategorie", "Kommentar", "Situation", "Tempo",
                               "Stimmung", "User1", "User2", "User3", "User4", "User5", "Image"})
        row.insert(column, read.value(column));
    const QString fid = read.value("FID");
    if (!fid.isEmpty())
        row.insert("FID", fid);
    return row;
}

QVariantMap changedRow()
{
    return {{"Titel", QStringLiteral("Neuer Titel Ωμέγα")},
            {"Interpret", "Neue Band"},
            {"Album", "Neues Album"},
            {"Jahr", "1999"},
            {"Genre", "Jazz"},
            {"Kategorie", "Abend"},
            {"Kommentar", "neuer Kommentar"},
            {"Situation", "Morgen"},
            {"Tempo", ""},
            {"Stimmung", "froh"},
            {"User1", "neu eins"},
            {"User2", ""},
            {"Image", ""},
            {"Note", "3"},
            {"Track", "5"},
            {"BPM", "120"},
            {"DTimeMsec", 3000},
            {"DBit", 128},
            {"DKhz", 22050},
            {"FrameStart", 0},
            {"FrameStop", 100}};
}

class ForeignTagsTest : public TagWriterTest {
protected:
    // The corpus file: the tag, then what follows it, then the audio.
    QString write(const Corpus &c, const QString &name, QByteArray &bytes)
    {
        QByteArray frames;
        for (const Part &p : c.frames)
            frames += p.bytes;
        const QString path = musicFile(QStringLiteral("mono22.mp3"), name);
        bytes = tag(c.version, frames, c.flags, c.extended) + c.after + readFile(path);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
};

TEST_F(ForeignTagsTest, NewValuesChangeOnlyTheStationsFramesAndReadBack)
{
    for (const Corpus &c : corpus()) {
        SCOPED_TRACE(c.what);
        QByteArray before;
        const QString path = write(c, QString::fromUtf8(c.what) + ".mp3", before);
        const QByteArray rest = before.mid(tagSize(before));
        QList<QByteArray> others;
        for (const Part &p : c.frames)
            if (!p.own)
                others << p.bytes;
        // The importer reads the file right before anything is written.
        const QVariantMap read = importerRow(path);
        for (auto it = c.held.begin(); it != c.held.end(); ++it)
            EXPECT_EQ(read.value(it.key()).toString().trimmed(), it.value().toString())
                << it.key().toStdString();

        const QString fid = queueTrack(path, changedRow());
        ASSERT_EQ(pass(), 1);
        const QByteArray after = readFile(path);
        ASSERT_TRUE(after.startsWith("ID3"));
        EXPECT_EQ(int(after[3]), c.version) << "the tag keeps its version";
        // Every other program's frame, byte for byte and in its order.
        QList<QByteArray> kept;
        for (const QByteArray &f : framesOf(after))
            if (others.contains(f))
                kept << f;
        EXPECT_EQ(kept, others);
        // The audio (and a second tag) as it was, the record after it.
        EXPECT_TRUE(after.mid(tagSize(after), rest.size()) == rest) << "the bytes after the tag changed";
        EXPECT_EQ(after.size(), tagSize(after) + rest.size() + TagRecord::kSize);

        // The importer reads back what was written.
        const QVariantMap back = importerRow(path);
        const QVariantMap row = changedRow();
        for (const char *column : {"Titel", "Interpret", "Album", "Jahr", "Genre", "Kategorie", "Kommentar",
                                   "Situation", "Tempo", "Stimmung", "User1", "User2", "Image"})
            EXPECT_EQ(back.value(column).toString().trimmed(), row.value(column).toString()) << column;
        EXPECT_EQ(back.value("FID").toString(), fid);
        // One frame of each of the station's names.
        const audiogenie::AudioGenie t = tagOf(path);
        int user1 = 0;
        for (int i = 1; i <= t.UserTextCount(); ++i)
            user1 += t.UserTextDescription(i).compare("Tavolier_User1", Qt::CaseInsensitive) == 0;
        EXPECT_EQ(user1, 1);
        int ratings = 0;
        for (int i = 1; i <= t.PopularimeterCount(); ++i)
            if (t.PopularimeterOwner(i) == QLatin1String("Tavolier")) {
                ++ratings;
                EXPECT_EQ(t.PopularimeterRating(i), 3);
            }
        EXPECT_EQ(ratings, 1);

        // The same values again change no byte.
        queue(fid);
        ASSERT_EQ(pass(), 1);
        EXPECT_TRUE(readFile(path) == after) << "the second pass changed the file";
    }
}

TEST_F(ForeignTagsTest, TheValuesTheFileHoldsLeaveItsTagAsItWas)
{
    for (const Corpus &c : corpus()) {
        SCOPED_TRACE(c.what);
        QByteArray before;
        const QString path = write(c, QStringLiteral("same ") + QString::fromUtf8(c.what) + ".mp3", before);
        QVariantMap row = importerRow(path);
        queueTrack(path, row);
        ASSERT_EQ(pass(), 1);
        const QByteArray after = readFile(path);
        // Only the station's frame of the new track number comes in (none of
        // the corpus files holds one), and a second frame of a station's name
        // goes; the record follows the audio.
        const QList<QByteArray> frames = framesOf(after);
        QList<QByteArray> added;
        for (const QByteArray &f : frames)
            if (!before.contains(f))
                added << f;
        ASSERT_EQ(added.size(), 1) << "frames added or changed: " << added.size();
        EXPECT_TRUE(added.first().contains("Tavolier_FID"));
        QList<QByteArray> old = framesOf(before);
        for (const Part &p : c.frames)
            if (p.twin)
                old.removeAll(p.bytes);
        QList<QByteArray> now = frames;
        now.removeAll(added.first());
        EXPECT_EQ(now, old) << "every frame the file held, in its order";
        EXPECT_EQ(int(after[3]), c.version);
        EXPECT_TRUE(after.mid(tagSize(after), before.size() - tagSize(before)) ==
                    before.mid(tagSize(before)));
    }
}

} // namespace
} // namespace tvl::test
