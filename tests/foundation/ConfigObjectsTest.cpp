/*
 * Tests the configuration catalogue: entries registered under names that match regardless of case,
 * stray empty entries for unknown names, values kept in section Value of the ini file, placeholder
 * filling in description texts, language files that fill the Description, DescriptionEx and
 * ToolTip texts, grouping by type name, and a ProgramContext that keeps the process alive after a
 * write to a closed pipe. The fixture gives each test its own data folder and points the catalogue
 * at tavolier4.ini inside it. The tests then check the catalogue's effects by reading that file
 * back through the ini functions.
 */
#include "foundation/ConfigObjects.h"
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "platform/ini/Ini.h"
#include "platform/vbrt/Codec.h"
#include "tests/support/DataFolderFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

namespace {

using tvl::ConfigObject;
using tvl::ConfigObjectPtr;
using tvl::ConfigObjects;
using tvl::vbrt::Variant;

// Joins the per-test data folder with a bare file name. Every file a test writes or reads goes
// through this, so nothing is written outside that folder.
QString dataFile(const QString &name)
{
    return tvl::GetDataPath() + QStringLiteral("/") + name;
}

// Every test has a data folder of its own.
class ConfigObjectsTest : public tvl::test::DataFolderTest {
protected:
    // The base SetUp runs first, so the data folder exists before anything in the catalogue names
    // a file in it.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        catalogue.sIniFile = iniName;
    }

    // "<missing>" is returned when the key is absent, which lets a test tell a deleted key from
    // one that holds an empty value.
    QString stored(const QString &key, const QString &section = QStringLiteral("Value")) const
    {
        return tvl::ini::GetPrivateProfileString(section, key, QStringLiteral("<missing>"),
                                                 dataFile(iniName));
    }

    // Builds an entry by hand for Add, with value and default equal. bTyp is set only when the
    // value has text: QString() gives a text item with bTyp false, while "0" gives a value item
    // with bTyp true.
    ConfigObjectPtr item(const QString &name, const Variant &value, const QString &text = QString())
    {
        auto entry = std::make_shared<ConfigObject>();
        entry->sName = name;
        entry->vValue = value;
        entry->vDefault = value;
        entry->sDescription = text;
        entry->bTyp = !ConfigObject::valueText(value).isEmpty();
        return entry;
    }

    const QString iniName = QStringLiteral("tavolier4.ini");
    ConfigObjects catalogue;
};

// Three registrations whose names differ only in case. Only the first is kept, so later Adds
// neither replace its description nor add entries.
TEST_F(ConfigObjectsTest, LookupIgnoresCaseAndTheFirstRegistrationWins)
{
    catalogue.Add(
        item(QStringLiteral("player.mnuDockDB"), QString(), QStringLiteral("Fenster übereinander")));
    catalogue.Add(
        item(QStringLiteral("player.mnuDockDB"), QString(), QStringLiteral("Fenster wiederherstellen")));
    catalogue.Add(item(QStringLiteral("PLAYER.MNUDOCKDB"), QString(), QStringLiteral("third")));

    EXPECT_EQ(catalogue.AllObjects().size(), 1);
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("PLAYER.MNUDOCKDB"))->sDescription,
              QStringLiteral("Fenster übereinander"));
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("player.mnudockdb")),
              catalogue.FindObject(QStringLiteral("player.mnuDockDB")));
}

// FindObject never returns null for an unknown name. It hands back a new empty entry that is not
// stored, so each lookup of that name yields a different object.
TEST_F(ConfigObjectsTest, MissingNameGivesANewEmptyEntryThatIsNotAdded)
{
    catalogue.NewItem(QStringLiteral("server.port"), QStringLiteral("4545"), QStringLiteral("Port"),
                      QString());

    const ConfigObjectPtr missing = catalogue.FindObject(QStringLiteral("mp3.import.suche.intensiv"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->sName.isEmpty());
    EXPECT_TRUE(missing->sDescription.isEmpty());
    EXPECT_TRUE(missing->vValue.isEmpty());
    EXPECT_FALSE(missing->bTyp);
    EXPECT_EQ(missing->GetDescription(QStringLiteral("x")), QString());

    // Changing the stray entry leaves the catalogue alone.
    missing->sDescription = QStringLiteral("changed");
    // A second lookup gives another fresh entry, so the earlier change is not seen.
    EXPECT_NE(catalogue.FindObject(QStringLiteral("mp3.import.suche.intensiv")), missing);
    EXPECT_TRUE(catalogue.FindObject(QStringLiteral("mp3.import.suche.intensiv"))->sDescription.isEmpty());
    EXPECT_EQ(catalogue.AllObjects().size(), 1);
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("SERVER.PORT"))->vValue, Variant(QStringLiteral("4545")));
}

// NewItem turns a value or text of exactly "Null" into an empty string, and its third and fourth
// arguments become sDescription and sDescriptionEx. The second "a" is ignored, since the first
// registration wins.
TEST_F(ConfigObjectsTest, NewItemTurnsNullIntoEmptyAndMakesTextItems)
{
    catalogue.NewItem(QStringLiteral("a"), QStringLiteral("Null"), QStringLiteral("Null"),
                      QStringLiteral("Null"));
    catalogue.NewItem(QStringLiteral("b"), QStringLiteral("null"), QStringLiteral("B"), QString());
    catalogue.NewItem(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("second"), QString());

    const ConfigObjectPtr a = catalogue.FindObject(QStringLiteral("a"));
    EXPECT_EQ(a->vValue, Variant(QString()));
    EXPECT_EQ(a->vDefault, Variant(QString()));
    EXPECT_TRUE(a->sDescription.isEmpty());
    EXPECT_TRUE(a->sDescriptionEx.isEmpty());
    EXPECT_FALSE(a->bTyp);
    EXPECT_TRUE(catalogue.FindObject(QStringLiteral("b"))->bTyp); // only "Null" exactly is empty

    // A text item is neither saved nor loaded.
    catalogue.SaveValue(*a);
    // The key "a" now exists in section Value, yet LoadAllValue below still skips the text item.
    tvl::ini::WritePrivateProfileString(QStringLiteral("Value"), QStringLiteral("a"),
                                        QStringLiteral("stored"), dataFile(iniName));
    catalogue.LoadAllValue();
    EXPECT_EQ(a->vValue, Variant(QString()));
}

// Loading reads each key of section Value with case ignored and keeps values as text. A key that
// is missing, or present but empty, leaves the default in place.
TEST_F(ConfigObjectsTest, ValuesLoadFromAndSaveToSectionValue)
{
    catalogue.NewItem(QStringLiteral("server.port"), 4545, QStringLiteral("Port"), QString());
    catalogue.NewItem(QStringLiteral("server.max.rows"), QStringLiteral("30"), QStringLiteral("Rows"),
                      QString());
    catalogue.NewItem(QStringLiteral("Sprach.Datei"), QStringLiteral("lang_Deutsch.ini"), QString(),
                      QString());
    catalogue.NewItem(QStringLiteral("caption"), QString(), QStringLiteral("Text"), QString());
    const QString file = dataFile(iniName);
    tvl::ini::WritePrivateProfileString(QStringLiteral("Value"), QStringLiteral("SERVER.MAX.ROWS"),
                                        QStringLiteral("50"), file);
    tvl::ini::WritePrivateProfileString(QStringLiteral("Value"), QStringLiteral("Sprach.Datei"), QString(),
                                        file);

    catalogue.LoadAllValue();

    const ConfigObjectPtr port = catalogue.FindObject(QStringLiteral("server.port"));
    // With no key in the file, the value takes the default but as text, while vDefault keeps its
    // number.
    EXPECT_EQ(port->vValue, Variant(QStringLiteral("4545"))); // the default, now as text
    EXPECT_EQ(port->vDefault, Variant(4545));
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("server.max.rows"))->vValue, Variant(QStringLiteral("50")));
    // vInitValue records what was loaded, here the "50" from the file rather than the registered
    // "30".
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("server.max.rows"))->vInitValue,
              Variant(QStringLiteral("50")));
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("Sprach.Datei"))->vValue,
              Variant(QStringLiteral("lang_Deutsch.ini"))); // an empty key gives the default
    // Loading writes nothing back, so the port's key is still absent.
    EXPECT_EQ(stored(QStringLiteral("server.port")), QStringLiteral("<missing>"));

    port->vValue = QStringLiteral("8080");
    catalogue.SaveValue(*port);
    catalogue.SaveValue(*catalogue.FindObject(QStringLiteral("caption")));
    EXPECT_EQ(stored(QStringLiteral("server.port")), QStringLiteral("8080"));
    // The text item "caption" is never written, even through SaveValue.
    EXPECT_EQ(stored(QStringLiteral("caption")), QStringLiteral("<missing>"));

    // Another program's catalogue reads what this one saved.
    ConfigObjects other;
    // A second catalogue on the same file name sees the first one's saved value, and its uppercase
    // name still finds the lowercase key.
    other.sIniFile = iniName;
    other.NewItem(QStringLiteral("SERVER.PORT"), QStringLiteral("4545"), QString(), QString());
    EXPECT_EQ(other.LoadValue(QStringLiteral("server.port"))->vValue, Variant(QStringLiteral("8080")));
}

// SaveAllValue writes each value item and removes the key of the text item, here deleting the
// "old" written beforehand.
TEST_F(ConfigObjectsTest, SavingAllValuesDeletesEmptyOnesAndUnknownNamesTouchNothing)
{
    catalogue.NewItem(QStringLiteral("one"), QStringLiteral("1"), QString(), QString());
    catalogue.NewItem(QStringLiteral("caption"), QString(), QStringLiteral("Text"), QString());
    const QString file = dataFile(iniName);
    tvl::ini::WritePrivateProfileString(QStringLiteral("Value"), QStringLiteral("caption"),
                                        QStringLiteral("old"), file);

    catalogue.SaveAllValue();
    EXPECT_EQ(stored(QStringLiteral("one")), QStringLiteral("1"));
    EXPECT_EQ(stored(QStringLiteral("caption")), QStringLiteral("<missing>"));

    // Snapshot of the whole ini file, so the test can show the unknown name below changed nothing
    // in it.
    const QString before = QString::fromUtf8([&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    // Saving an unregistered name writes nothing. Loading it returns an empty entry, as FindObject
    // does, instead of null.
    catalogue.SaveValueByName(QStringLiteral("not.registered"));
    EXPECT_TRUE(catalogue.LoadValue(QStringLiteral("not.registered"))->vValue.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), before);
}

// GetDescription and GetDescriptionEx turn each literal backslash-n into a newline and replace $1
// to $4 in that order across the whole text. So "$1|$2" with "has $2" and "two" first becomes "has
// $2|$2", then "has two|two". Missing arguments become empty, $5 and \N stay as they are, and only
// exactly "Null" turns into an empty result.
TEST(ConfigObject, GetDescriptionBreaksLinesAndFillsPlaceholders)
{
    struct Case {
        QString text;
        QList<Variant> args;
        QString expected;
    };
    const QList<Case> cases = {
        {QStringLiteral("Eine neue Wunschliste mit dem Namen:\\n$1\\nist angelegt worden."),
         {QStringLiteral("Wunsch 1")},
         QStringLiteral("Eine neue Wunschliste mit dem Namen:\nWunsch 1\nist angelegt worden.")},
        {QStringLiteral("Server konnte nicht an Port($1) gestartet werden \\nFehler($2):$3"),
         {4545, 10048, QStringLiteral("belegt")},
         QStringLiteral("Server konnte nicht an Port(4545) gestartet werden \nFehler(10048):belegt")},
        {QStringLiteral("$4$3$2$1"), {1, 2, 3, 4}, QStringLiteral("4321")},
        {QStringLiteral("$1 and $1"), {7}, QStringLiteral("7 and 7")},
        {QStringLiteral("$1|$2"),
         {QStringLiteral("has $2"), QStringLiteral("two")},
         QStringLiteral("has two|two")},
        {QStringLiteral("$1-$2-$3-$4"), {}, QStringLiteral("---")},
        {QStringLiteral("$5 stays, \\N stays"), {1}, QStringLiteral("$5 stays, \\N stays")},
        {QStringLiteral("Null"), {1}, QString()},
        {QStringLiteral("null"), {}, QStringLiteral("null")},
        {QString(), {1}, QString()},
        {QStringLiteral("\\n\\n"), {}, QStringLiteral("\n\n")},
    };
    for (const Case &c : cases) {
        ConfigObject entry;
        entry.sDescription = c.text;
        entry.sDescriptionEx = c.text;
        // Fills the arguments a case lacks with empty text, the same value the defaults give, as
        // the withDefaults checks show.
        const auto arg = [&](int i) { return i < c.args.size() ? c.args[i] : Variant(QString()); };
        EXPECT_EQ(entry.GetDescription(arg(0), arg(1), arg(2), arg(3)), c.expected) << c.text.toStdString();
        EXPECT_EQ(entry.GetDescriptionEx(arg(0), arg(1), arg(2), arg(3)), c.expected) << c.text.toStdString();
        // Filling placeholders works on a copy, so the stored text keeps its $ signs and
        // backslash-n sequences.
        EXPECT_EQ(entry.sDescription, c.text);
    }
    // Called with no arguments, $1 becomes empty; an entry with no sDescription gives empty text.
    ConfigObject withDefaults;
    withDefaults.sDescriptionEx = QStringLiteral("Ein User mit dem Namen '$1' ist bereits vorhanden");
    EXPECT_EQ(withDefaults.GetDescriptionEx(),
              QStringLiteral("Ein User mit dem Namen '' ist bereits vorhanden"));
    EXPECT_EQ(withDefaults.GetDescription(), QString());
}

// Four text items with German texts. server.user.exist has only an extended text, and
// tooltip.all.copy starts with no tooltip.
class LanguageFileTest : public ConfigObjectsTest {
protected:
    void SetUp() override
    {
        ConfigObjectsTest::SetUp();
        catalogue.NewItem(QStringLiteral("server.start"), QString(), QStringLiteral("Server starten"),
                          QString());
        catalogue.NewItem(QStringLiteral("server.user.exist"), QString(), QString(),
                          QStringLiteral("Ein User mit dem Namen '$1' ist bereits vorhanden"));
        catalogue.NewItem(QStringLiteral("tooltip.all.copy"), QString(), QStringLiteral("Kopieren"),
                          QString());
        catalogue.NewItem(QStringLiteral("server.stopp"), QString(), QStringLiteral("Server anhalten"),
                          QString());
    }
    // Checks the texts of three of the four entries, used after any load that must change nothing.
    void expectGermanDefaults()
    {
        EXPECT_EQ(catalogue.FindObject(QStringLiteral("server.start"))->sDescription,
                  QStringLiteral("Server starten"));
        EXPECT_EQ(catalogue.FindObject(QStringLiteral("server.user.exist"))->sDescriptionEx,
                  QStringLiteral("Ein User mit dem Namen '$1' ist bereits vorhanden"));
        EXPECT_TRUE(catalogue.FindObject(QStringLiteral("tooltip.all.copy"))->sToolTip.isEmpty());
    }
    const QString langName = QStringLiteral("lang_English.ini");
};

// Each section fills its own field, and keys match regardless of case (SERVER.START). A tooltip
// keeps its backslash-n as written, since only GetDescription and GetDescriptionEx turn it into a
// newline.
TEST_F(LanguageFileTest, ReplacesTextsExtendedTextsAndToolTips)
{
    writeFile(dataFile(langName), "[Description]\n"
                                  "SERVER.START=Start server\n"
                                  "server.stopp=\n"
                                  "[DescriptionEx]\n"
                                  "server.user.exist=A user named '$1' exists already\n"
                                  "[ToolTip]\n"
                                  "tooltip.all.copy=Copy\\nto the clipboard\n");
    catalogue.LoadAllLang(langName);

    EXPECT_EQ(catalogue.FindObject(QStringLiteral("server.start"))->sDescription,
              QStringLiteral("Start server"));
    EXPECT_EQ(
        catalogue.FindObject(QStringLiteral("server.user.exist"))->GetDescriptionEx(QStringLiteral("Ann")),
        QStringLiteral("A user named 'Ann' exists already"));
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("tooltip.all.copy"))->sToolTip,
              QStringLiteral("Copy\\nto the clipboard"));
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("server.stopp"))->sDescription,
              QStringLiteral("Server anhalten")); // an empty key keeps the text
}

// Windows-1252 bytes with CRLF line endings must decode into the same Unicode text.
TEST_F(LanguageFileTest, ReadsWindows1252Files)
{
    writeFile(dataFile(langName),
              tvl::vbrt::toWindows1252(QStringLiteral("[Description]\r\n"
                                                      "server.start=Server läuft – größer\r\n")));
    catalogue.LoadAllLang(langName);
    EXPECT_EQ(catalogue.FindObject(QStringLiteral("server.start"))->sDescription,
              QStringLiteral("Server läuft – größer"));
}

// A name that does not exist in the data folder leaves the German texts in place.
TEST_F(LanguageFileTest, MissingFileOrAPathKeepsTheGermanDefaults)
{
    catalogue.LoadAllLang(QStringLiteral("lang_Klingonisch.ini"));
    expectGermanDefaults();

    // Files outside the data folder are never read, however they are named.
    const QString outside = QDir(tvl::GetDataPath()).absoluteFilePath(QStringLiteral("../") + langName);
    const QString inside = dataFile(QStringLiteral("sub/") + langName);
    const QByteArray english = "[Description]\nserver.start=Start server\n";
    writeFile(outside, english);
    writeFile(inside, english);
    // Parent folders, absolute paths, subfolders, the backslash form, ".." and an empty name are
    // all refused. This holds even though real files with English texts exist at the first three
    // places.
    for (const QString &name : {QStringLiteral("../") + langName, outside, QStringLiteral("sub/") + langName,
                                QStringLiteral("..\\") + langName, QStringLiteral(".."), QString()}) {
        catalogue.LoadAllLang(name);
        expectGermanDefaults();
    }
}

// SaveAllLang writes the texts of each entry into the catalogue's own ini file. The stale
// DescriptionEx key goes away because server.start has no extended text.
TEST_F(LanguageFileTest, SavedTextsLoadIntoAnotherCatalogue)
{
    ConfigObjectPtr copy = catalogue.FindObject(QStringLiteral("tooltip.all.copy"));
    copy->sToolTip = QStringLiteral("Kopieren\\nin die Zwischenablage");
    tvl::ini::WritePrivateProfileString(QStringLiteral("DescriptionEx"), QStringLiteral("server.start"),
                                        QStringLiteral("stale"), dataFile(iniName));
    catalogue.SaveAllLang();
    EXPECT_EQ(stored(QStringLiteral("server.start"), QStringLiteral("Description")),
              QStringLiteral("Server starten"));
    EXPECT_EQ(stored(QStringLiteral("server.start"), QStringLiteral("DescriptionEx")),
              QStringLiteral("<missing>"));

    // A catalogue with no sIniFile of its own loads that ini file as a language file, taking over
    // both the saved descriptions and the tooltip.
    ConfigObjects other;
    other.NewItem(QStringLiteral("server.start"), QString(), QStringLiteral("Start"), QString());
    other.NewItem(QStringLiteral("tooltip.all.copy"), QString(), QStringLiteral("Copy"), QString());
    other.LoadAllLang(iniName);
    EXPECT_EQ(other.FindObject(QStringLiteral("server.start"))->sDescription,
              QStringLiteral("Server starten"));
    EXPECT_EQ(other.FindObject(QStringLiteral("tooltip.all.copy"))->sDescription, QStringLiteral("Kopieren"));
    EXPECT_EQ(other.FindObject(QStringLiteral("tooltip.all.copy"))->sToolTip, copy->sToolTip);
}

// GetCollection matches sTypeName regardless of case and keeps registration order. GetKeys gathers
// the "Keys" entries once and keeps that list, so k3, added later, appears only in a fresh
// GetCollection.
TEST_F(ConfigObjectsTest, GroupsOfEntries)
{
    const auto typed = [&](const QString &name, const QString &typeName) {
        ConfigObjectPtr entry = item(name, QStringLiteral("0"));
        entry->sTypeName = typeName;
        catalogue.Add(entry);
    };
    typed(QStringLiteral("a"), QStringLiteral("Player"));
    typed(QStringLiteral("k1"), QStringLiteral("Keys"));
    typed(QStringLiteral("b"), QStringLiteral("player"));
    typed(QStringLiteral("k2"), QStringLiteral("KEYS"));

    const auto names = [](const QList<ConfigObjectPtr> &entries) {
        QStringList list;
        for (const ConfigObjectPtr &e : entries)
            list.append(e->sName);
        return list;
    };
    EXPECT_EQ(names(catalogue.GetCollection(QStringLiteral("PLAYER"))), QStringList({"a", "b"}));
    EXPECT_TRUE(catalogue.GetCollection(QStringLiteral("none")).isEmpty());
    EXPECT_EQ(names(catalogue.GetKeys()), QStringList({"k1", "k2"}));
    typed(QStringLiteral("k3"), QStringLiteral("Keys"));
    EXPECT_EQ(names(catalogue.GetKeys()), QStringList({"k1", "k2"})); // collected once
    EXPECT_EQ(names(catalogue.GetCollection(QStringLiteral("keys"))), QStringList({"k1", "k2", "k3"}));
}

class ProgramStart : public tvl::test::DataFolderTest {};

TEST_F(ProgramStart, APeerThatWentAwayDoesNotEndTheProgram)
{
    // Every program makes its context first: from then on a write to a pipe
    // (or socket) whose other end is gone fails with EPIPE, to be handled
    // where it is made, instead of ending the process. Run in a process of
    // its own, which ends with 0 only when the write failed so.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the block in a new process started from the test program. A pipe
    // that cannot be made ends it with 2, and a write that succeeds or fails another way ends it
    // with 1. Without the context, a write to a pipe whose reading end is closed raises SIGPIPE,
    // whose default action kills the process by signal, so ExitedWithCode(0) would fail.
    EXPECT_EXIT(
        {
            tvl::ProgramContext context;
            int ends[2];
            if (::pipe(ends) != 0)
                std::_Exit(2);
            ::close(ends[0]);
            const bool failed = ::write(ends[1], "x", 1) < 0 && errno == EPIPE;
            std::_Exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
