// The tag control on tag forms other taggers write: a save changes only the
// frames set, keeps the tag's version, unsynchronisation, ID3v2.4 extended
// header (its check sum brought up to date) and footer, and
// writes the new frames so the tag library reads them; a second save of the
// same values changes no byte; a tag it cannot write again is refused and
// the file stays as it was.
#include "platform/audiogenie/AudioGenie.h"
#include "tests/support/Id3v2Bytes.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
#include <zlib.h>

using tvl::audiogenie::AudioGenie;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using namespace tvl::test::id3v2;

QByteArray unsynchronised(QByteArray b)
{
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); ++i) {
        out.append(b[i]);
        const bool ff = quint8(b[i]) == 0xff;
        if (ff && (i + 1 == b.size() || b[i + 1] == 0 || quint8(b[i + 1]) >= 0xe0))
            out.append('\0');
    }
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString fileOf(const QString &name, const QByteArray &head)
{
    const QString path = tvl::test::freshDir() + QLatin1Char('/') + name;
    QFile audio(tvl::test::sourcePath(QStringLiteral("tests/fixtures/mono22.mp3")));
    EXPECT_TRUE(audio.open(QIODevice::ReadOnly));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head + audio.readAll());
    return path;
}

QString taglibText(const QString &path, const char *id)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.hasID3v2Tag())
        return QString();
    const auto &frames = file.ID3v2Tag()->frameListMap()[id];
    return frames.isEmpty() ? QString() : QString::fromStdString(frames.front()->toString().to8Bit(true));
}

// The frames of the file's tag but those named, each as its bytes (an
// ID3v2.2 or 2.3 tag's unsynchronisation undone, as readers see them).
QList<QByteArray> otherFrames(const QByteArray &file, const QList<QByteArray> &names)
{
    QList<QByteArray> others;
    if (!file.startsWith("ID3"))
        return others;
    const int version = file[3];
    const quint8 flags = quint8(file[5]);
    const auto number = [](const QByteArray &b, qsizetype at, int bytes, bool synchsafe) {
        qsizetype n = 0;
        for (int i = 0; i < bytes; ++i)
            n = synchsafe ? n << 7 | (quint8(b[at + i]) & 0x7f) : n << 8 | quint8(b[at + i]);
        return n;
    };
    QByteArray body = file.mid(10, number(file, 6, 4, true));
    if (version <= 3 && (flags & 0x80))
        body.replace(QByteArray("\xff\x00", 2), QByteArray("\xff", 1));
    qsizetype at = 0;
    if (flags & 0x40)
        at = version == 3 ? 4 + number(body, 0, 4, false) : number(body, 0, 4, true);
    const int header = version == 2 ? 6 : 10;
    while (at + header <= body.size() && body[at] != '\0') {
        const qsizetype n =
            version == 2 ? number(body, at + 3, 3, false) : number(body, at + 4, 4, version == 4);
        const QByteArray id = body.mid(at, version == 2 ? 3 : 4);
        if (!names.contains(id))
            others << body.mid(at, header + n);
        at += header + n;
    }
    return others;
}

struct Form {
    const char *what;
    QByteArray head;
    std::function<void(const QByteArray &before, const QByteArray &after)> check;
};

} // namespace

TEST(TagForms, ASaveKeepsTheTagsFormAndEveryFrameNotSet)
{
    const QByteArray latin1(1, '\0');
    const QByteArray priv = frame(3, "PRIV", QByteArray("owner\0\xff\xe0\x01\xff\x00\x02\xff", 13));
    // The whole ID3v2.3 tag unsynchronised, a frame ending in 0xFF before the padding.
    const QByteArray unsync23 = tag(3, 0x80,
                                    unsynchronised(frame(3, "TIT2", latin1 + "Alt") + priv +
                                                   frame(3, "TXXX", QByteArray("\0a\0\xff", 4))),
                                    32);
    // ID3v2.3 extended header: the frames' check sum and the padding size.
    const QByteArray frames23 = frame(3, "TIT2", latin1 + "Alt") + priv;
    const QByteArray extended23 = sizeBytes(10, 4, false) + QByteArray("\x80\x00", 2) +
                                  sizeBytes(40, 4, false) + sizeBytes(1, 4, false);
    const QByteArray withExtended23 = tag(3, 0x40, extended23 + frames23, 40);
    // ID3v2.4: a footer; all frames unsynchronised by the tag's flag.
    const QByteArray footer24 = tag(4, 0x10, frame(4, "TIT2", "\3Alt") + frame(4, "TMOO", "\3calm"), 0);
    const QByteArray unsync24 =
        tag(4, 0x80, frame(4, "TIT2", "\3Alt") + frame(4, "RVA2", QByteArray("t\0\1\x7f\0", 5)), 16);
    // ID3v2.4 extended header with a check sum over frames and padding.
    const QByteArray extended24 =
        sizeBytes(12, 4, true) + QByteArray("\x01\x20\x05", 3) + QByteArray(5, '\0');
    const QByteArray withExtended24 = tag(4, 0x40, extended24 + frame(4, "TIT2", "\3Alt"), 20);
    // ID3v2.2: frames of three letters, one nobody knows.
    const QByteArray v22 = tag(
        2, 0, frame(2, "TT2", latin1 + "Alt") + frame(2, "TXT", latin1 + "Texter") + frame(2, "XYZ", "?"), 8);

    const Form forms[] = {
        {"ID3v2.3 unsynchronised", unsync23,
         [](const QByteArray &, const QByteArray &after) { EXPECT_EQ(quint8(after[5]) & 0x80, 0x80); }},
        {"ID3v2.3 with an extended header", withExtended23,
         [](const QByteArray &, const QByteArray &after) {
             // Written without it: it held nothing but a padding size and a
             // check sum, and the tag library misreads it.
             EXPECT_EQ(quint8(after[5]) & 0x40, 0);
             EXPECT_EQ(after.mid(10, 4), "TIT2");
         }},
        {"ID3v2.4 with a footer", footer24,
         [](const QByteArray &, const QByteArray &after) {
             const qsizetype size = 10 + ((quint8(after[8]) << 7) | quint8(after[9]));
             EXPECT_EQ(after.mid(size, 3), "3DI");
             EXPECT_EQ(after.mid(size + 3, 7), after.mid(3, 7));
             EXPECT_NE(after[size - 1], '\0') << "no padding before a footer";
         }},
        {"ID3v2.4 unsynchronised", unsync24,
         [](const QByteArray &, const QByteArray &after) { EXPECT_EQ(quint8(after[5]) & 0x80, 0x80); }},
        {"ID3v2.4 with an extended header", withExtended24,
         [](const QByteArray &, const QByteArray &after) {
             const qsizetype size = 10 + ((quint8(after[8]) << 7) | quint8(after[9]));
             const QByteArray covered = after.mid(22, size - 22);
             const quint32 crc = quint32(
                 crc32(0, reinterpret_cast<const Bytef *>(covered.constData()), uInt(covered.size())));
             EXPECT_EQ(after.mid(17, 5), sizeBytes(crc, 5, true)) << "the check sum";
         }},
        {"ID3v2.2", v22, [](const QByteArray &, const QByteArray &) {}},
    };
    int n = 0;
    for (const Form &form : forms) {
        SCOPED_TRACE(form.what);
        const QString path = fileOf(QStringLiteral("form%1.mp3").arg(n++), form.head);
        const QByteArray before = fileBytes(path);
        const QString title = QStringLiteral("Neuer Titel \u00ff Ωμέγα");
        {
            AudioGenie t;
            ASSERT_TRUE(t.OpenFile(path));
            EXPECT_EQ(t.Title(), QStringLiteral("Alt"));
            t.setTitle(title);
            t.SetUserText(t.UserTextCount() + 1, QStringLiteral("Tavolier_User1"),
                          QStringLiteral("eins \u00ff"));
            t.SetPopularimeter(t.PopularimeterCount() + 1, QStringLiteral("Tavolier"), 3, 1);
            ASSERT_TRUE(t.SaveTags(path)) << t.LastErrorText().toStdString();
        }
        const QByteArray after = fileBytes(path);
        EXPECT_EQ(after[3], before[3]) << "the version";
        const QList<QByteArray> names{"TIT2", "TXXX", "POPM", "TT2", "TXX", "POP"};
        EXPECT_EQ(otherFrames(after, names), otherFrames(before, names));
        EXPECT_TRUE(after.endsWith(before.right(16717))) << "the audio";
        form.check(before, after);
        // The tag library and the control read the new values.
        EXPECT_EQ(taglibText(path, "TIT2"), title);
        AudioGenie again;
        ASSERT_TRUE(again.OpenFile(path));
        EXPECT_EQ(again.Title(), title);
        ASSERT_GE(again.UserTextCount(), 1);
        EXPECT_EQ(again.UserText(again.UserTextCount()), QStringLiteral("eins \u00ff"));
        EXPECT_EQ(again.PopularimeterOwner(again.PopularimeterCount()), QStringLiteral("Tavolier"));
        // The same values again: not a byte changes.
        again.setTitle(title);
        again.SetUserText(again.UserTextCount(), QStringLiteral("Tavolier_User1"),
                          QStringLiteral("eins \u00ff"));
        again.SetPopularimeter(again.PopularimeterCount(), QStringLiteral("Tavolier"), 3, 1);
        ASSERT_TRUE(again.SaveTags(path));
        EXPECT_TRUE(fileBytes(path) == after) << "the second save changed the file";
    }
}

TEST(TagForms, ATagThatCannotBeWrittenAgainIsRefusedAndTheFileStays)
{
    const QByteArray body = frame(3, "TIT2", QByteArray(1, '\0') + "Alt");
    const struct {
        const char *what;
        QByteArray head;
    } forms[] = {
        {"a compressed ID3v2.2 tag", tag(2, 0x40, body, 8)},
        {"an ID3v2.5 tag", tag(5, 0, body, 8)},
    };
    int n = 0;
    for (const auto &form : forms) {
        SCOPED_TRACE(form.what);
        const QString path = fileOf(QStringLiteral("refused%1.mp3").arg(n++), form.head);
        const QByteArray before = fileBytes(path);
        AudioGenie t;
        ASSERT_TRUE(t.OpenFile(path));
        t.setTitle(QStringLiteral("Neu"));
        EXPECT_FALSE(t.SaveTags(path));
        EXPECT_EQ(t.LastErrorNumber(), AudioGenie::ErrorTag);
        EXPECT_TRUE(fileBytes(path) == before);
    }
}
