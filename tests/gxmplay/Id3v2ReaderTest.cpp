// The ID3v2 tag read frame by frame: the same values TagLib reports for tags
// TagLib writes, the tag forms it only reads (ID3v2.2, unsynchronisation,
// compression, extended headers, plain sizes in ID3v2.4), and frames far
// larger than anything kept, which are passed over or read only in part.
#include "platform/gxmplay/Id3v2Reader.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <zlib.h>

using namespace tvl::gxmplay;

// A PrintTo for QString, declared in Qt's namespace so that gtest finds it, makes failures show
// the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// The separator the reader puts between a comment's language, description and text, and before a
// user text's description; taglibView builds the same form.
const QString sep = QString(QChar(0xFF)) + QChar(0xFE);

QString folder()
{
    // Created once per process and shared by every test in this file.
    static const QString dir = tvl::test::freshDir(QStringLiteral("id3v2reader"));
    return dir;
}

QByteArray syncSafe(quint32 n)
{
    // Seven bits per byte, high byte first: 300 becomes 00 00 02 2C; bits above the 28th are
    // dropped.
    const char bytes[] = {char(n >> 21 & 0x7F), char(n >> 14 & 0x7F), char(n >> 7 & 0x7F), char(n & 0x7F)};
    return QByteArray(bytes, 4);
}

QByteArray bigEndian(quint32 n, int bytes = 4)
{
    QByteArray b;
    for (int i = bytes - 1; i >= 0; --i)
        b += char(n >> (8 * i) & 0xFF);
    return b;
}

// A frame's header for its version; the content follows it.
QByteArray frameHeader(int version, const QByteArray &id, quint32 size, quint8 flags = 0)
{
    // ID3v2.2 frames have a three-letter id, a 3-byte size and no flags. ID3v2.3 uses a plain
    // 32-bit size and ID3v2.4 a sync-safe one, each followed by a zero status byte and the format
    // flags.
    if (version == 2)
        return id + bigEndian(size, 3);
    return id + (version == 3 ? bigEndian(size) : syncSafe(size)) + char(0) + char(flags);
}

QByteArray frame(int version, const QByteArray &id, const QByteArray &content, quint8 flags = 0)
{
    return frameHeader(version, id, quint32(content.size()), flags) + content;
}

QByteArray tagHeader(int version, quint32 size, quint8 flags = 0)
{
    // Major version, revision 0, the flags, and a sync-safe size that leaves out these 10 bytes.
    return QByteArray("ID3") + char(version) + char(0) + char(flags) + syncSafe(size);
}

// Text content: encoding byte, then the bytes.
QByteArray latin1(const QByteArray &text)
{
    return char(0) + text;
}

// A file of pieces; a gap is that many zero bytes, written sparse.
struct Piece {
    // bytes is written only when gap is 0. A gap is made by seeking past the end, which leaves
    // zeros without writing them, so the 100 MB and 60 MB frames below cost little disk space.
    QByteArray bytes;
    qint64 gap = 0;
};

QString writeFile(const QString &name, const QList<Piece> &pieces)
{
    const QString path = folder() + u'/' + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const Piece &p : pieces) {
        if (p.gap > 0)
            file.seek(file.pos() + p.gap);
        else
            file.write(p.bytes);
    }
    file.write(QByteArray(64, '\x55')); // stands for the audio
    return path;
}

QString tagFile(const QString &name, int version, const QByteArray &frames, quint8 flags = 0)
{
    // Sixteen zero bytes of padding follow the frames and are counted in the tag size.
    return writeFile(name,
                     {{tagHeader(version, quint32(frames.size() + 16), flags) + frames + QByteArray(16, 0)}});
}

FileTags read(const QString &path)
{
    FileTags tags;
    readId3v2Tag(path, tags);
    return tags;
}

QString tstr(const TagLib::String &s)
{
    // to8Bit(true) gives UTF-8.
    return QString::fromStdString(s.to8Bit(true));
}

// What TagLib reports of a tag, in the form the reader gives.
FileTags taglibView(const QString &path)
{
    FileTags tags;
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.hasID3v2Tag())
        return tags;
    const TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
    // Only the first frame of each id counts, as in the reader.
    auto first = [&](const char *id) {
        const auto &list = tag->frameListMap()[id];
        return list.isEmpty() ? QString() : tstr(list.front()->toString());
    };
    tags.v2Title = first("TIT2");
    tags.v2Artist = first("TPE1");
    tags.v2Album = first("TALB");
    tags.v2Year = first("TDRC");
    tags.v2Genre = first("TCON");
    tags.v2Category = first("TIT1");
    tags.v2Bpm = first("TBPM");
    // The track number is cut at '/': "7/12" gives "7".
    tags.v2Track = first("TRCK").section(u'/', 0, 0).trimmed();
    QStringList comments;
    for (const auto *f : tag->frameListMap()["COMM"]) {
        const auto *c = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(f);
        const TagLib::ByteVector lang = c->language();
        // Each comment becomes language + sep + description + sep + text; several are joined with
        // <NEXTTAG>.
        comments << QString::fromLatin1(lang.data(), int(lang.size())) + sep + tstr(c->description()) + sep +
                        tstr(c->text());
    }
    tags.v2Comments = comments.join(QStringLiteral("<NEXTTAG>"));
    QStringList users;
    for (const auto *f : tag->frameListMap()["TXXX"]) {
        const auto *u = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(f);
        TagLib::StringList values = u->fieldList();
        // fieldList() begins with the description, which is dropped; the remaining values are
        // joined by a space, so "value" and "more" become "value more".
        if (!values.isEmpty())
            values.erase(values.begin());
        // User texts start with sep because they have no language.
        users << sep + tstr(u->description()) + sep + tstr(values.toString(" "));
    }
    tags.v2UserTexts = users.join(QStringLiteral("<NEXTTAG>"));
    tags.pictureCount = int(tag->frameListMap()["APIC"].size());
    return tags;
}

void expectSameTexts(const FileTags &a, const FileTags &b, const std::string &what)
{
    EXPECT_EQ(a.v2Title, b.v2Title) << what;
    EXPECT_EQ(a.v2Artist, b.v2Artist) << what;
    EXPECT_EQ(a.v2Album, b.v2Album) << what;
    EXPECT_EQ(a.v2Year, b.v2Year) << what;
    EXPECT_EQ(a.v2Genre, b.v2Genre) << what;
    EXPECT_EQ(a.v2Category, b.v2Category) << what;
    EXPECT_EQ(a.v2Bpm, b.v2Bpm) << what;
    EXPECT_EQ(a.v2Track, b.v2Track) << what;
    EXPECT_EQ(a.v2Comments, b.v2Comments) << what;
    EXPECT_EQ(a.v2UserTexts, b.v2UserTexts) << what;
    EXPECT_EQ(a.pictureCount, b.pictureCount) << what;
}

TagLib::String tl(const char *utf8)
{
    return TagLib::String(utf8, TagLib::String::UTF8);
}

TagLib::StringList strings(std::initializer_list<const char *> utf8)
{
    TagLib::StringList list;
    for (const char *s : utf8)
        list.append(tl(s));
    return list;
}

// A fixture MP3 without tags, for TagLib to write its tag into.
QString untaggedCopy(const QString &name)
{
    // Copies the fixture, makes the copy owner-writable so TagLib can save into it, and strips
    // whatever tags it holds.
    const QString path = folder() + u'/' + name;
    QFile::remove(path);
    QFile::copy(tvl::test::sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3")), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
    mp3.strip(TagLib::MPEG::File::AllTags);
    return path;
}

TEST(Id3v2Reader, ReadsWhatTagLibReadsOfTheTagsItWrites)
{
    struct Case {
        TagLib::String::Type encoding;
        TagLib::ID3v2::Version version;
    };
    // Six encoding and version pairs times five genre forms give 30 files, each named by the
    // running counter.
    const Case cases[] = {
        {TagLib::String::Latin1, TagLib::ID3v2::v3},  {TagLib::String::UTF16, TagLib::ID3v2::v3},
        {TagLib::String::Latin1, TagLib::ID3v2::v4},  {TagLib::String::UTF16, TagLib::ID3v2::v4},
        {TagLib::String::UTF16BE, TagLib::ID3v2::v4}, {TagLib::String::UTF8, TagLib::ID3v2::v4}};
    // Each genre form is compared with the way TagLib itself reads it back, not with a fixed
    // value.
    const char *genres[] = {"(17)", "(17)Rock", "Rock", "(RX)(13)", "(12)(300)Jazz"};
    int n = 0;
    for (const Case &c : cases) {
        for (const char *genre : genres) {
            const QString path = untaggedCopy(QStringLiteral("taglib%1.mp3").arg(n++));
            TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
            TagLib::ID3v2::Tag *tag = mp3.ID3v2Tag(true);
            auto text = [&](const char *id, const TagLib::StringList &values) {
                auto *f = new TagLib::ID3v2::TextIdentificationFrame(id, c.encoding);
                f->setText(values);
                tag->addFrame(f);
            };
            const bool latin = c.encoding == TagLib::String::Latin1;
            // Latin-1 frames get a title that Latin-1 can hold; the other encodings get one with
            // characters outside it.
            text("TIT2", strings({latin ? "Caf\xc3\xa9 Song"
                                        : "Caf\xc3\xa9 \xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f"}));
            // A second TIT2 frame; both the reader and taglibView keep only the first.
            text("TIT2", strings({"second title, not taken"}));
            text("TPE1", strings({"One", "Two"}));
            text("TALB", strings({"Album"}));
            text("TDRC", strings({"1999"}));
            text("TCON", strings({genre}));
            text("TIT1", strings({"Station IDs"}));
            text("TBPM", strings({"126"}));
            text("TRCK", strings({"7/12"}));
            // Three comments: one with an empty description, one with a description, and one whose
            // text is empty.
            for (const char *d : {"", "DedizIdazo_Mood", "empty text"}) {
                auto *comment = new TagLib::ID3v2::CommentsFrame(c.encoding);
                comment->setLanguage("deu");
                comment->setDescription(tl(d));
                comment->setText(std::string(d) == "empty text" ? tl("") : tl("a comment"));
                tag->addFrame(comment);
            }
            for (const char *d : {"Tavolier_User1", ""}) {
                auto *user = new TagLib::ID3v2::UserTextIdentificationFrame(c.encoding);
                user->setDescription(tl(d));
                user->setText(strings({"value", "more"}));
                tag->addFrame(user);
            }
            auto *picture = new TagLib::ID3v2::AttachedPictureFrame;
            picture->setPicture(TagLib::ByteVector("\xff\xd8picture", 9));
            tag->addFrame(picture);
            // StripOthers leaves only the ID3v2 tag, written in the case's version.
            ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, c.version));
            expectSameTexts(read(path), taglibView(path), path.toStdString());
            // The picture data must come back byte for byte.
            EXPECT_EQ(firstPicture(path), QByteArray("\xff\xd8picture", 9));
        }
    }
    // Without a tag nothing is set, and a file that is not one reads as none.
    const QString bare = writeFile(QStringLiteral("bare.mp3"), {});
    // Written with no pieces, the file holds only the 64 filler bytes. Below, the folder path
    // itself is passed as a file.
    expectSameTexts(read(bare), FileTags(), "no tag");
    expectSameTexts(read(folder()), FileTags(), "a folder");
    EXPECT_TRUE(firstPicture(bare).isEmpty());
}

TEST(Id3v2Reader, TagFormsTagLibOnlyReads)
{
    const QByteArray title = frame(3, "TIT2", latin1("Title"));
    // ID3v2.2: three-letter names, ID3v2.4 meaning.
    const QByteArray v22 = frame(2, "TT2", latin1("Title")) + frame(2, "TCO", latin1("(13)")) +
                           frame(2, "TYE", latin1("2001")) +
                           frame(2, "COM", latin1(QByteArray("eng\0text", 8))) +
                           frame(2, "PIC", QByteArray("\0JPG\3\0\xff\xd8v22", 11));
    // ID3v2.3 with the whole tag unsynchronised: 0xFF 0x00 stands for 0xFF,
    // frame headers included (the size 0x000000FF of a long title).
    QByteArray longTitle = QByteArray(1, 0) + QByteArray(253, 'x') + "\xff";
    // The title content is 255 bytes, so its size field ends in 0xFF and the replacement below
    // also puts a 0 inside the frame header.
    QByteArray unsynchronised = frame(3, "TIT2", longTitle) + frame(3, "TPE1",
                                                                    latin1("\xff"
                                                                           "Artist"));
    // Every 0xFF becomes 0xFF 0x00; tag flag 0x80 below marks the whole tag as unsynchronised.
    unsynchronised.replace(QByteArray("\xff", 1), QByteArray("\xff\x00", 2));
    // ID3v2.3 compression: the inflated size, then zlib data.
    QByteArray packed(compressBound(64), 0);
    // compressBound(64) leaves room for the 18 bytes of plain; packed is then cut to the length
    // compress() reports.
    uLongf packedSize = uLongf(packed.size());
    const QByteArray plain = latin1("Compressed Artist");
    compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef *>(plain.constData()), uLong(plain.size()));
    packed.truncate(qsizetype(packedSize));
    // In ID3v2.3 the format flag 0x80 marks compression, and a 4-byte big-endian inflated size
    // comes before the zlib data.
    const QByteArray compressed23 = frame(3, "TPE1", bigEndian(quint32(plain.size())) + packed, 0x80) + title;
    // In ID3v2.4, 0x08 marks compression and 0x01 the data-length indicator, which is given as a
    // sync-safe size.
    const QByteArray compressed24 =
        frame(4, "TPE1", syncSafe(quint32(plain.size())) + packed, 0x09) + frame(4, "TIT2", latin1("Title"));
    // Extended headers: ID3v2.3 counts without its size, ID3v2.4 with it.
    const QByteArray extended23 = bigEndian(6) + QByteArray(6, 0) + title;
    // Tag flag 0x40 marks the extended header. ID3v2.3 gives 6 for the six bytes after its size;
    // ID3v2.4 gives 6 for the whole header: the 4-byte size, a flag-byte count of 1 and one flag
    // byte of 0.
    const QByteArray extended24 = syncSafe(6) + QByteArray("\x01\x00", 2) + frame(4, "TIT2", latin1("Title"));
    // ID3v2.4 frames with plain sizes, as iTunes writes them.
    const QByteArray plainSizes = QByteArray("TIT2") + bigEndian(300) + QByteArray(2, 0) +
                                  latin1(QByteArray(299, 't')) + frame(4, "TPE1", latin1("Artist"));
    // A frame's own unsynchronisation (ID3v2.4), a grouped and an encrypted frame.
    const QByteArray frameFlags = frame(4, "TIT2", latin1(QByteArray("T\xff\x00\xe0it", 6)), 0x02) +
                                  frame(4, "TALB", QByteArray(1, '\x07') + latin1("Grouped"), 0x40) +
                                  frame(4, "TPE1", QByteArray(1, '\x01') + latin1("Secret"), 0x04);

    FileTags t = read(tagFile("v22.mp3", 2, v22));
    EXPECT_EQ(t.v2Title, "Title");
    // A genre reference in parentheses reads as the bare number.
    EXPECT_EQ(t.v2Genre, "13");
    EXPECT_EQ(t.v2Year, "2001");
    // The COM frame's empty description leaves two separators side by side.
    EXPECT_EQ(t.v2Comments, "eng" + sep + sep + "text");
    EXPECT_EQ(t.pictureCount, 1);
    EXPECT_EQ(firstPicture(folder() + "/v22.mp3"), QByteArray("\xff\xd8v22"));

    t = read(tagFile("unsync23.mp3", 3, unsynchronised, 0x80));
    EXPECT_EQ(t.v2Title, QString(253, u'x') + QChar(0xFF));
    EXPECT_EQ(t.v2Artist, QChar(0xFF) + QStringLiteral("Artist"));
    EXPECT_EQ(read(tagFile("compressed23.mp3", 3, compressed23)).v2Artist, "Compressed Artist");
    t = read(tagFile("compressed24.mp3", 4, compressed24));
    EXPECT_EQ(t.v2Artist, "Compressed Artist");
    EXPECT_EQ(t.v2Title, "Title");
    EXPECT_EQ(read(tagFile("extended23.mp3", 3, extended23, 0x40)).v2Title, "Title");
    EXPECT_EQ(read(tagFile("extended24.mp3", 4, extended24, 0x40)).v2Title, "Title");
    // TIT2's size bytes 00 00 01 2C read as sync-safe give 128+44 = 172, not 300, so the reader
    // must notice the plain size to keep all 299 characters and still find TPE1 after it.
    t = read(tagFile("plainsizes.mp3", 4, plainSizes));
    EXPECT_EQ(t.v2Title, QString(299, u't'));
    EXPECT_EQ(t.v2Artist, "Artist");
    // Frame flag 0x02 is the frame's own unsynchronisation; 0x40 (grouping) puts a group byte
    // before the content; 0x04 (encryption) puts a method byte before it.
    t = read(tagFile("frameflags.mp3", 4, frameFlags));
    // The 0 after 0xFF is removed by the frame's unsynchronisation.
    EXPECT_EQ(t.v2Title, QStringLiteral("T\u00ff\u00e0it"));
    EXPECT_EQ(t.v2Album, "Grouped");
    EXPECT_EQ(t.v2Artist, QString()) << "an encrypted frame is not read";
}

TEST(Id3v2Reader, TextsAsOtherTaggersWriteThemReadAsTheyStand)
{
    // UTF-16 little and big endian without a byte order mark, a last byte
    // whose 0 was left out, genres by numbers no list names, multi-value texts.
    const auto utf16 = [](const QString &text, bool big, bool mark) {
        // Encoding byte 1 (UTF-16), an optional byte order mark, then two bytes per UTF-16 unit in
        // the chosen order.
        QByteArray b(1, '\1');
        if (mark)
            b += big ? "\xfe\xff" : "\xff\xfe";
        for (const QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xff);
            b.append(big ? hi : lo).append(big ? lo : hi);
        }
        return b;
    };
    // field points to the FileTags member that each case checks. In the last two cases, ID3v2.4
    // values separated by 0 bytes read as one string joined by single spaces, e.g. "A B C".
    const struct {
        const char *what;
        int version;
        QByteArray id, content;
        QString FileTags::*field;
        QString value;
    } cases[] = {
        {"little endian without a mark", 3, "TIT2", utf16("Ohne Marke", false, false), &FileTags::v2Title,
         "Ohne Marke"},
        {"big endian without a mark", 3, "TPE1", utf16("Band", true, false), &FileTags::v2Artist, "Band"},
        {"little endian outside Latin-1", 3, "TALB", utf16(QStringLiteral("Ωμέγα"), false, false),
         &FileTags::v2Album, QStringLiteral("Ωμέγα")},
        {"an odd length", 3, "TIT2", utf16("Odd", false, true).chopped(1), &FileTags::v2Title, "Odd"},
        {"a genre number no list names", 3, "TCON", latin1("(255)"), &FileTags::v2Genre, "(255)"},
        {"a named and an unnamed reference", 3, "TCON", latin1("(255)(300)Jazz"), &FileTags::v2Genre,
         "(255) Jazz"},
        {"a genre by its number", 3, "TCON", latin1("(17)"), &FileTags::v2Genre, "17"},
        {"several genres", 4, "TCON", QByteArray("\3Rock\0Pop", 9), &FileTags::v2Genre, "Rock Pop"},
        {"several artists", 4, "TPE1", QByteArray("\3A\0B\0C", 6), &FileTags::v2Artist, "A B C"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const FileTags t = read(
            tagFile(QStringLiteral("forms%1.mp3").arg(n++), c.version, frame(c.version, c.id, c.content)));
        EXPECT_EQ(t.*c.field, c.value) << c.what;
    }
    // A comment and a user text without a mark.
    const QByteArray comm = QByteArray("\1eng", 4) + QByteArray(2, 0) + utf16("Worte", false, false).mid(1);
    // Each content holds encoding byte 1 and then, for COMM, a language; an empty description or
    // the description ends in two zero bytes; then the text follows without a mark, since mid(1)
    // drops the helper's encoding byte.
    const QByteArray txxx =
        utf16("Tavolier_User1", false, false) + QByteArray(2, 0) + utf16("eins", false, false).mid(1);
    const FileTags t = read(tagFile("formslists.mp3", 3, frame(3, "COMM", comm) + frame(3, "TXXX", txxx)));
    EXPECT_EQ(t.v2Comments, "eng" + sep + sep + "Worte");
    EXPECT_EQ(t.v2UserTexts, sep + "Tavolier_User1" + sep + "eins");
}

TEST(Id3v2Reader, LargeFramesArePassedOverOrReadInPart)
{
    // Frames far beyond anything kept: an unused one of 100 MB, a 60 MB
    // comment, a picture above the limit, then frames that are read.
    const qint64 unused = 100 * 1024 * 1024;
    // The 60 MB comment follows the 100 MB unused frame; the picture is one byte over
    // kPictureLimitBytes.
    const qint64 comment = 60 * 1024 * 1024;
    const qint64 bigPicture = kPictureLimitBytes + 1;
    // Encoding 0, language "eng", an empty description, then only 5000 written text bytes; the
    // rest of the 60 MB is sparse zeros.
    const QByteArray commentStart = QByteArray("\0eng\0", 5) + QByteArray(5000, 'c');
    // A small picture after the big one must still be found, and it is the only one counted.
    const QByteArray small = frame(4, "APIC", QByteArray("\0image/png\0\3\0\x89PNG", 17));
    // UTF-8 and UTF-16 texts cut inside a character by the text limit.
    const QByteArray euros = QByteArray("\x03"
                                        "a") +
                             QByteArray("\xe2\x82\xac").repeated(3000);
    // Both texts cross kTextFrameBytes inside a character. The UTF-8 album (encoding 3, 'a', then
    // three-byte characters) keeps (kTextFrameBytes - 2) / 3 of them after its two leading bytes.
    // This UTF-16 text (encoding 1, mark, 'A', then four-byte surrogate pairs) keeps
    // (kTextFrameBytes - 5) / 4.
    const QByteArray smileys =
        QByteArray("\x01\xff\xfe\x41\x00", 5) + QByteArray("\x3d\xd8\x00\xde", 4).repeated(2000);
    const QByteArray after =
        small + frame(4, "TPE1", latin1("Artist")) + frame(4, "TALB", euros) + frame(4, "TIT1", smileys);
    // Three 10-byte frame headers, their payloads and the trailing frames; the 10-byte tag header
    // is not counted.
    const qint64 size = 10 + unused + 10 + comment + 10 + bigPicture + after.size();
    const QString path =
        writeFile(QStringLiteral("large.mp3"),
                  {{tagHeader(4, quint32(size))},
                   {frameHeader(4, "PRIV", quint32(unused))},
                   {{}, unused},
                   {frameHeader(4, "COMM", quint32(comment)) + commentStart},
                   {{}, comment - commentStart.size()},
                   {frameHeader(4, "APIC", quint32(bigPicture)) + QByteArray("\0image/jpeg\0\3\0", 14)},
                   {{}, bigPicture - 14},
                   {after}});
    // Read through GXMPlay3, which also reports the picture count and the skipped picture bytes.
    GXMPlay3 player;
    player.ReadTags(path);
    EXPECT_EQ(player.V2Artist(), "Artist");
    EXPECT_EQ(player.PictureCount(), 1);
    // The picture over the limit is passed over whole: all of its bigPicture content bytes count
    // as skipped, and the picture is not counted.
    EXPECT_EQ(player.SkippedPictureBytes(), bigPicture);
    EXPECT_EQ(firstPicture(path), QByteArray("\x89PNG"));
    // The comment: as much as the text limit holds, far more than a column.
    const QString text = player.V2Comments().section(sep, 2);
    // After section(sep, 2) drops the language and the empty description, the text is what the
    // limit holds: its 5 leading bytes count against kTextFrameBytes.
    EXPECT_EQ(text, QString(kTextFrameBytes - 5, u'c'));
    // Cut texts end on a whole character.
    EXPECT_EQ(player.V2Album(), u'a' + QString((kTextFrameBytes - 2) / 3, QChar(0x20AC)));
    EXPECT_EQ(player.V2Category(), u'A' + QStringLiteral("\U0001F600").repeated((kTextFrameBytes - 5) / 4));
}

TEST(Id3v2Reader, DamagedTagsEndTheWalkWithoutHarm)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString title; // what is still read
    };
    const QByteArray title = frame(4, "TIT2", latin1("Title"));
    // oversized: TPE1 claims more bytes than are left, so only the earlier title remains. zero
    // size: a frame of size 0 ends the walk. bad name: the id t!t2 stops the walk before the valid
    // title. header cut: the next header is only partly there. empty frame: a TIT2 of just its
    // encoding byte gives an empty title, and the later TIT2 is not taken.
    const Case cases[] = {
        {"oversized", title + frameHeader(4, "TPE1", 5000) + latin1("Artist"), "Title"},
        {"zero size", title + frameHeader(4, "TPE1", 0) + frame(4, "TALB", latin1("x")), "Title"},
        {"bad name", frame(4, "t!t2", latin1("x")) + title, ""},
        {"header cut", title + QByteArray("TPE1\0", 5), "Title"},
        {"empty frame", frame(4, "TIT2", QByteArray(1, 0)) + frame(4, "TIT2", latin1("late")), ""},
        {"bad sync size", QByteArray(), ""},
    };
    for (const Case &c : cases) {
        QString path = tagFile(QString::fromLatin1(c.name) + ".mp3", 4, c.bytes);
        // The case with empty bytes builds its own file: the last size byte of the tag header has
        // its top bit set, which a sync-safe size may not have, so nothing is read.
        if (c.bytes.isEmpty()) {
            QByteArray header = tagHeader(4, 20);
            header[9] = char(0x80);
            path = writeFile(QStringLiteral("badsize.mp3"), {{header + title}});
        }
        EXPECT_EQ(read(path).v2Title, c.title) << c.name;
    }
    // A tag that claims more than the file holds ends with the file.
    const QString shortTag = writeFile(QStringLiteral("short.mp3"), {{tagHeader(4, 1000000) + title}});
    // The tag claims 1,000,000 bytes, but the file ends after the title and the filler; the title
    // is still read.
    EXPECT_EQ(read(shortTag).v2Title, "Title");
}

} // namespace
