// The INI accessor: values and defaults, numbers, sections, the data-folder
// binding and the section prefix.
#include "foundation/ToolBox.h"
#include "foundation/Mod_API.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>

using namespace tvl;
using tvl::test::DataFolderTest;

namespace {
// Each test gets a ToolBox bound by its full path to t.ini in a fresh directory; the false
// argument keeps the name as given, unlike the data-folder binding tested further down.
class ToolBoxTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        file = tvl::test::freshDir("toolbox") + "/t.ini";
        box.INI_SetFilename(file, false);
    }
    QString file;
    ToolBox box;
};
} // namespace

TEST_F(ToolBoxTest, TextValuesCutAt259AndEmptyGivesTheDefault)
{
    // The 300-character value is cut to 259, and a value of only spaces counts as empty, so it
    // gives the default just like a missing key.
    writeFile(file, "[S]\nlong=" + QByteArray(300, 'x') + "\nempty=\nblank=  \ntext=abc\n");
    EXPECT_EQ(box.INI_GetKeyValue("S", "long", "d"), QString(259, 'x'));
    EXPECT_EQ(box.INI_GetKeyValue("S", "empty", "d"), "d");
    EXPECT_EQ(box.INI_GetKeyValue("S", "blank", "d"), "d");
    EXPECT_EQ(box.INI_GetKeyValue("S", "missing", "d"), "d");
    EXPECT_EQ(box.INI_GetKeyValue("S", "missing"), "");
    // Section and key names match regardless of case: "s" and "TEXT" find [S] text.
    EXPECT_EQ(box.INI_GetKeyValue("s", "TEXT", "d"), "abc");
}

TEST_F(ToolBoxTest, NumbersReadTheLeadingNumberAndEmptyIsZero)
{
    // Traced values: "&H10" reads as hex 16, "1 2" as 12 because the inner space is skipped, "1,5"
    // stops at the comma giving 1, and "-2.5e1" gives -25; an empty value gives 0 and not the 7000
    // default.
    writeFile(file, "[N]\na=12abc\nb=&H10\nc=1 2\nd=1,5\ne=abc\nf= 7\ng=\nh=-2.5e1\n");
    const struct {
        const char *key;
        double expected;
    } cases[] = {{"a", 12}, {"b", 16}, {"c", 12},  {"d", 1},      {"e", 0},
                 {"f", 7},  {"g", 0},  {"h", -25}, {"none", 7000}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(box.INI_GetKeyValueLong("N", c.key, 7000), c.expected) << c.key;
}

TEST_F(ToolBoxTest, WritingCreatesDeletesAndKeepsEmptyValues)
{
    // Writing an empty string keeps the key as "B=", while std::nullopt removes the key line.
    box.INI_WriteKeyValue("Global", "A", QString("1"));
    box.INI_WriteKeyValue("Global", "B", QString(""));
    EXPECT_EQ(readFile(file), "[Global]\nA=1\nB=\n");
    box.INI_WriteKeyValue("Global", "A", std::nullopt);
    EXPECT_EQ(readFile(file), "[Global]\nB=\n");
}

TEST_F(ToolBoxTest, SectionsComeAsLinesOrOneBlank)
{
    // The comment line is skipped and spaces around "=" are trimmed; an empty or missing section
    // yields a single " " entry, not an empty list.
    writeFile(file, "[S]\nk1=v1\n; note\nk2 = v2\n[Empty]\n");
    EXPECT_EQ(box.INI_GetSection("s"), QStringList({"k1=v1", "k2=v2"}));
    EXPECT_EQ(box.INI_GetSection("Empty"), QStringList({" "}));
    EXPECT_EQ(box.INI_GetSection("Missing"), QStringList({" "}));

    // More than 30000 characters: cut, the last line incomplete.
    QByteArray big = "[Big]\n";
    // Each line is about 47 characters, so 1000 lines come to roughly 47000, well past the limit.
    for (int i = 0; i < 1000; ++i)
        big += "key" + QByteArray::number(i) + "=" + QByteArray(40, 'v') + "\n";
    writeFile(file, big);
    const QStringList lines = box.INI_GetSection("Big");
    // Joining with NUL plus one trailing NUL rebuilds the length of a NUL-separated buffer, which
    // comes to 29998.
    EXPECT_EQ(lines.join(QChar(0)).size() + 1, 29998);
    EXPECT_LT(lines.size(), 1000);
    EXPECT_NE(lines.last(), "key" + QString::number(lines.size() - 1) + "=" + QString(40, 'v'));
    EXPECT_EQ(lines.first(), "key0=" + QString(40, 'v'));
}

TEST_F(ToolBoxTest, SubSelectionPrefixesKeyOperationsOnly)
{
    writeFile(file, "[UserS]\nk=prefixed\n[S]\nk=plain\n");
    // The prefix turns [S] into [UserS] for get and write, but INI_GetSection still reads plain
    // [S].
    box.setSubSelection("User");
    EXPECT_EQ(box.SubSelection(), "User");
    EXPECT_EQ(box.INI_GetKeyValue("S", "k"), "prefixed");
    EXPECT_EQ(box.INI_GetSection("S"), QStringList({"k=plain"}));
    box.INI_WriteKeyValue("S", "n", QString("1"));
    EXPECT_DOUBLE_EQ(box.INI_GetKeyValueLong("S", "n", 0), 1);
    box.setSubSelection("");
    EXPECT_EQ(box.INI_GetKeyValue("S", "n", "none"), "none");
}

TEST_F(ToolBoxTest, GetLangFallsBackToTheKeyName)
{
    writeFile(file, "[Lang]\nYes=Ja\n");
    // An empty default is filled with the key name; a non-empty one is returned as it is when the
    // key is missing.
    QString def;
    EXPECT_EQ(box.GetLang("Yes", def), "Ja");
    EXPECT_EQ(def, "Yes");
    QString other;
    EXPECT_EQ(box.GetLang("No", other), "No");
    QString given = "Nein";
    EXPECT_EQ(box.GetLang("No", given), "Nein");
}

TEST_F(ToolBoxTest, LokalNamesLieInTheDataFolderWhateverTheCurrentDirectory)
{
    const QString cwd = tvl::test::freshDir("cwd");
    const QString old = QDir::currentPath();
    // With the current directory moved, the cwd file holds DefaultVolume=1, so reading 7000 shows
    // the name resolved into the data folder instead.
    QDir::setCurrent(cwd);
    writeFile(cwd + "/tavolier4.ini", "[Global]\nDefaultVolume=1\n");

    ToolBox lokal;
    lokal.INI_SetFilename("tavolier4.ini", true);
    EXPECT_EQ(lokal.filePath(), dataDir + "/tavolier4.ini"); // also provisions
    EXPECT_EQ(lokal.INI_GetKeyValue("Global", "DefaultVolume"), "7000");
    lokal.INI_SetFilename("\\Taskherald.ini", true); // a leading backslash, as some callers pass
    lokal.INI_WriteKeyValue("JobName", "Diskwaker", QString("1"));
    EXPECT_TRUE(QFile::exists(dataDir + "/Taskherald.ini"));
    // EXPECT does not abort, so the old directory is restored even when a check above fails.
    QDir::setCurrent(old);
}

TEST_F(ToolBoxTest, UnboundAccessorReadsDefaultsAndWritesNothing)
{
    ToolBox unbound;
    EXPECT_EQ(unbound.INI_GetKeyValue("Global", "DBName", "d"), "d");
    EXPECT_DOUBLE_EQ(unbound.INI_GetKeyValueLong("Global", "X", 5), 5);
    EXPECT_EQ(unbound.INI_GetSection("Global"), QStringList({" "}));
    // Hidden entries are listed too, so no file of any kind may appear from the unbound write.
    const QStringList before =
        QDir(dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    unbound.INI_WriteKeyValue("Global", "X", QString("1"));
    EXPECT_EQ(QDir(dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}
