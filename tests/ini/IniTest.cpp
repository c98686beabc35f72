// Profile files: Windows rules for reading, writing and deleting, encoding
// and line ends kept, and two programs writing one file at once.
#include "platform/ini/Ini.h"
#include "platform/vbrt/Codec.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tvl::ini;

namespace {
QString writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("a.ini"))
{
    const QString path = tvl::test::freshDir("ini") + u'/' + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}
QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
const QByteArray kSample = "; suite settings\n"
                           "[Global]\n"
                           "  DBName = tavolier.mdb  \n"
                           "Empty=\n"
                           "Quoted=\"a b\"\n"
                           "; a comment inside\n"
                           "NoEquals\n"
                           "\n"
                           "[Message]\n"
                           "Handle.DB=1234\n";
} // namespace

TEST(IniRead, NamesIgnoreCaseAndValuesAreTrimmed)
{
    const QString path = writeFile(kSample);
    EXPECT_EQ(GetPrivateProfileString("global", "DBNAME", "d", path), "tavolier.mdb");
    EXPECT_EQ(GetPrivateProfileString("Global", "Empty", "d", path), "");
    EXPECT_EQ(GetPrivateProfileString("Global", "Missing", "d", path), "d");
    EXPECT_EQ(GetPrivateProfileString("Nowhere", "DBName", "d", path), "d");
    EXPECT_EQ(GetPrivateProfileString("Global", "Quoted", "", path), "a b");
    EXPECT_EQ(*readValue(path, "Global", "Quoted"), "\"a b\"");
    EXPECT_FALSE(readValue(path, "Global", "Missing").has_value());
    EXPECT_EQ(GetPrivateProfileString("MESSAGE", "handle.db", "", path), "1234");
    EXPECT_EQ(GetPrivateProfileString("Global", "x", "d", path + ".missing"), "d");
    EXPECT_EQ(GetPrivateProfileString("Global", "x", "d", QString()), "d");
    EXPECT_EQ(sectionNames(path), QStringList({"Global", "Message"}));
    EXPECT_EQ(keyNames(path, "global"), QStringList({"DBName", "Empty", "Quoted", "NoEquals"}));
}

TEST(IniRead, ValueIsCutToTheBuffer)
{
    const QString longValue(300, u'x');
    const QString path = writeFile("[S]\nk=" + longValue.toUtf8() + "\n");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", path).size(), 259);
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", path, 10), QString(9, u'x'));
    EXPECT_EQ(readValue(path, "S", "k")->size(), 300);
}

TEST(IniRead, SnapshotAnswersAsEachReadWould)
{
    const QString path = writeFile(QByteArray(kSample) +
                                   "[global]\nDBName=second section\n[Dup]\nk=1\nK=2\n"
                                   "long=" +
                                   QByteArray(300, 'y') + "\n");
    const ProfileSnapshot snapshot(path);
    struct Case {
        const char *section, *key;
        int size;
    };
    const Case cases[] = {
        {"Global", "DBName", 260},  {"GLOBAL", "dbname", 260},     {"global", "Empty", 260},
        {"Global", "Quoted", 260},  {"Global", "NoEquals", 260},   {"Global", "Missing", 260},
        {"Nowhere", "DBName", 260}, {"Message", "Handle.DB", 260}, {"dup", "k", 260},
        {"Dup", "long", 260},       {"Dup", "long", 10},           {"Dup", "k", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(snapshot.GetPrivateProfileString(c.section, c.key, "d", c.size),
                  GetPrivateProfileString(c.section, c.key, "d", path, c.size));
    }
    // The file as it was read: a later change is not seen by the snapshot.
    ASSERT_TRUE(WritePrivateProfileString("Message", "Handle.DB", QStringLiteral("99"), path));
    EXPECT_EQ(snapshot.GetPrivateProfileString("Message", "Handle.DB", "d"), "1234");
    EXPECT_EQ(ProfileSnapshot(path).GetPrivateProfileString("Message", "Handle.DB", "d"), "99");
    EXPECT_EQ(ProfileSnapshot(path + ".missing").GetPrivateProfileString("Global", "x", "d"), "d");
}

TEST(IniRead, SectionListsEntriesEachEndedByZero)
{
    const QString path = writeFile(kSample);
    const QString z(QChar(0));
    EXPECT_EQ(GetPrivateProfileSection("GLOBAL", path),
              "DBName=tavolier.mdb" + z + "Empty=" + z + "Quoted=\"a b\"" + z + "NoEquals" + z);
    EXPECT_EQ(GetPrivateProfileSection("Missing", path), "");
    // Too long for the buffer: size - 2 characters, the last line cut.
    EXPECT_EQ(GetPrivateProfileSection("Global", path, 10), "DBName=t");
}

TEST(IniWrite, CreatesFileAndSectionAndKeepsCommentsAndOrder)
{
    const QString dir = tvl::test::freshDir("ini");
    const QString path = dir + "/new.ini";
    ASSERT_TRUE(WritePrivateProfileString("Global", "A", QString("1"), path));
    ASSERT_TRUE(WritePrivateProfileString("Global", "B", QString(""), path));
    ASSERT_TRUE(WritePrivateProfileString("Other", "C", QString("3"), path));
    EXPECT_EQ(readFile(path), "[Global]\nA=1\nB=\n\n[Other]\nC=3\n");
    EXPECT_FALSE(QFile::exists(path + ".lock"));

    const QString sample = writeFile(kSample);
    ASSERT_TRUE(WritePrivateProfileString("GLOBAL", "dbname", QString("other.mdb"), sample));
    ASSERT_TRUE(WritePrivateProfileString("Global", "New", QString("v"), sample));
    ASSERT_TRUE(WritePrivateProfileString("global", "Quoted", std::nullopt, sample));
    EXPECT_EQ(readFile(sample), "; suite settings\n"
                                "[Global]\n"
                                "DBName=other.mdb\n"
                                "Empty=\n"
                                "; a comment inside\n"
                                "NoEquals\n"
                                "New=v\n"
                                "\n"
                                "[Message]\n"
                                "Handle.DB=1234\n");
    ASSERT_TRUE(DeletePrivateProfileSection("message", sample));
    EXPECT_EQ(sectionNames(sample), QStringList({"Global"}));
}

TEST(IniWrite, NullValueDeletesEmptyValueKeepsTheKey)
{
    const QString path = writeFile("[S]\nk=1\n");
    ASSERT_TRUE(WritePrivateProfileString("S", "k", QString(), path));
    EXPECT_EQ(readValue(path, "S", "k"), QString(""));
    ASSERT_TRUE(WritePrivateProfileString("S", "k", std::nullopt, path));
    EXPECT_FALSE(readValue(path, "S", "k").has_value());
    // Deleting from a missing file creates nothing.
    const QString missing = tvl::test::freshDir("ini") + "/none.ini";
    EXPECT_TRUE(WritePrivateProfileString("S", "k", std::nullopt, missing));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(WritePrivateProfileString("S", "k", QString("1"), QString()));
}

TEST(IniWrite, LineBreaksInAValueCannotAddLines)
{
    const QString path = writeFile("[S]\n");
    ASSERT_TRUE(WritePrivateProfileString("S", "k", QString("a\r\n[Evil]\nx=1"), path));
    EXPECT_EQ(sectionNames(path), QStringList({"S"}));
    EXPECT_EQ(readValue(path, "S", "k"), QString("a  [Evil] x=1"));
}

TEST(IniWrite, ALineThatWouldReadAsAnotherLineIsRefused)
{
    // Each write would make a line that reads back as something else: a
    // section, a comment, another key, or lines of the caller's choosing.
    struct Case {
        const char *section, *key, *value;
    } refused[] = {
        {"S", "[k", "]"}, {"S", "a=b", "1"}, {"S", ";c", "1"}, {"S", "k\n[T]\nx", "1"}, {"S\n[T]", "k", "1"},
    };
    const QByteArray before = "[S]\n[k=1\nx=2\n";
    const QString path = writeFile(before);
    for (const Case &c : refused) {
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, QString(c.value), path)) << c.key;
        EXPECT_EQ(readFile(path), before) << c.key;
    }
    // The same key with a value that keeps it a key is written.
    ASSERT_TRUE(WritePrivateProfileString("S", "[k", QString("[2"), path));
    EXPECT_EQ(readValue(path, "S", "[k"), QString("[2"));
    EXPECT_EQ(readValue(path, "S", "x"), QString("2"));
}

TEST(IniWrite, EncodingAndLineEndsAreKept)
{
    // Windows-1252 with CR LF stays Windows-1252 with CR LF.
    const QString ansi = writeFile("[S]\r\nName=M\xFCller\r\n");
    EXPECT_EQ(GetPrivateProfileString("S", "Name", "", ansi), QStringLiteral("Müller"));
    ASSERT_TRUE(WritePrivateProfileString("S", "City", QStringLiteral("Köln"), ansi));
    EXPECT_EQ(readFile(ansi), QByteArray("[S]\r\nName=M\xFCller\r\nCity=K\xF6ln\r\n"));
    // A character the code page lacks: the file becomes UTF-8, nothing is lost.
    ASSERT_TRUE(WritePrivateProfileString("S", "Mark", QStringLiteral("✓"), ansi));
    EXPECT_EQ(GetPrivateProfileString("S", "Name", "", ansi), QStringLiteral("Müller"));
    EXPECT_EQ(GetPrivateProfileString("S", "Mark", "", ansi), QStringLiteral("✓"));

    // The only byte that is not UTF-8 is edited away: what is left would read
    // as UTF-8 ("Ã¤" as "ä", a byte-order mark taken away with [S] now a
    // section), so the file becomes UTF-8 and every value reads as before.
    const QString lost = writeFile("\xEF\xBB\xBF[S]\r\n[T]\r\nA=\xC3\xA4\r\nB=\xFF\r\n");
    ASSERT_EQ(sectionNames(lost), QStringList({"T"}));
    ASSERT_TRUE(WritePrivateProfileString("T", "B", QStringLiteral("x"), lost));
    EXPECT_EQ(sectionNames(lost), QStringList({"T"}));
    EXPECT_EQ(GetPrivateProfileString("T", "A", "", lost), QStringLiteral("Ã¤"));
    EXPECT_EQ(GetPrivateProfileString("T", "B", "", lost), QStringLiteral("x"));

    const QString bom = writeFile("\xEF\xBB\xBF[S]\nk=\xC3\xA4\n");
    ASSERT_TRUE(WritePrivateProfileString("S", "j", QStringLiteral("ö"), bom));
    EXPECT_EQ(readFile(bom), QByteArray("\xEF\xBB\xBF[S]\nk=\xC3\xA4\nj=\xC3\xB6\n"));
}

TEST(IniWrite, RefusedWriteLeavesTheFileUnchanged)
{
    const QString path = writeFile("[S]\nk=1\n");
    setWriteFault([&](const QString &p) { return p == path; });
    EXPECT_FALSE(WritePrivateProfileString("S", "k", QString("2"), path));
    setWriteFault(nullptr);
    EXPECT_EQ(readFile(path), "[S]\nk=1\n");
    EXPECT_TRUE(WritePrivateProfileString("S", "k", QString("2"), path));
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", path), "2");
}

TEST(IniWrite, AFileThatCannotBeReadIsNeverReplaced)
{
    // A write is a read-modify-write: had it gone ahead without the old
    // contents, every other key in the file would be lost.
    const QString path = writeFile("[S]\nk=1\nother=keep\n");
    setReadFault([&](const QString &p) { return p == path; });
    EXPECT_FALSE(WritePrivateProfileString("S", "k", QString("2"), path));
    setReadFault(nullptr);
    EXPECT_EQ(readFile(path), "[S]\nk=1\nother=keep\n");
}

// A file that holds bytes no text holds (a binary file, NUL bytes, a file
// in UTF-16) is no profile: it reads as holding no values, is said once on
// standard error in German with its name, and no key is ever added to it.
// Text in Windows-1252 or UTF-8 (with or without a byte-order mark, with
// Ctrl-Z at its end as old editors left it) reads as ever.
TEST(IniRead, AFileThatIsNoTextHoldsNoValuesAndIsNeverWritten)
{
    const struct {
        const char *label;
        QByteArray bytes;
        bool text;
    } cases[] = {
        {"Windows-1252",
         "[S]\r\nk=M\xFC"
         "ller\r\n",
         true},
        {"UTF-8", "[S]\nk=M\xC3\xBCller\n", true},
        {"UTF-8 with a byte-order mark and Ctrl-Z", "\xEF\xBB\xBF[S]\n\tk=M\xC3\xBCller\n\x1A", true},
        {"NUL bytes", QByteArray("[S]\nk=M\xC3\xBCller\n\0\0\0\0", 18), false},
        {"UTF-16", QByteArray("\xFF\xFE[\0S\0]\0\n\0k\0=\0M\0", 16), false},
        {"binary",
         QByteArray("\x7F"
                    "ELF\x02\x01\x01[S]\nk=M\xC3\xBCller\n"),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = writeFile(c.bytes, "settings.ini");
        testing::internal::CaptureStderr();
        const QString value = GetPrivateProfileString("S", "k", "none", path);
        const bool written = WritePrivateProfileString("Global", "Handle", QString("42"), path);
        GetPrivateProfileString("S", "k", "none", path);
        const QString said = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_EQ(readFailure(path), QString()); // no reason to end a start
        if (c.text) {
            EXPECT_EQ(value, QStringLiteral("Müller"));
            EXPECT_TRUE(written);
            EXPECT_EQ(said, QString());
            continue;
        }
        EXPECT_EQ(value, "none");
        EXPECT_FALSE(written);
        EXPECT_TRUE(lastWriteFailure().contains(path)) << lastWriteFailure().toStdString();
        EXPECT_EQ(readFile(path), c.bytes);
        EXPECT_EQ(said.count(path + " wird nicht gelesen: sie ist keine Textdatei"), 1) << said.toStdString();
    }
}

TEST(IniWrite, TwoProcessesWritingAtOnceLoseNothing)
{
    const QString path = tvl::test::freshDir("ini") + "/shared.ini";
    const QString writer = QCoreApplication::applicationDirPath() + "/tvl_ini_writer";
    ASSERT_TRUE(QFile::exists(writer));
    const int count = 150;
    QProcess a, b;
    a.start(writer, {path, "Jobs", "a", QString::number(count)});
    b.start(writer, {path, "jobs", "b", QString::number(count)});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);
    EXPECT_EQ(keyNames(path, "JOBS").size(), 2 * count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(GetPrivateProfileString("Jobs", "a" + QString::number(i), "", path), QString::number(i));
        EXPECT_EQ(GetPrivateProfileString("Jobs", "b" + QString::number(i), "", path), QString::number(i));
    }
    EXPECT_EQ(sectionNames(path).size(), 1);
}
