/*
 * Checks how RegisterCatalogue fills a ConfigObjects collection from the six built-in row groups:
 * how many rows and items there are, how keys and duplicates are handled, the defaults, values
 * stored in tavolier4.ini, and texts from the language file named by Sprach.Datei. Each test gets
 * its own data folder from the fixture. storeValue must run before RegisterCatalogue for a stored
 * value to count. A test that registers again with other stored values or another language file
 * first replaces the catalogue with an empty one, because registering into a filled catalogue adds
 * nothing.
 */
#include "catalogue/TavolierConfiguration.h"
#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "tests/support/DataFolderFixture.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using tvl::ConfigObjectPtr;
using tvl::ConfigObjects;
using tvl::vbrt::Variant;
namespace rows = tvl::catalogue;

class CatalogueTest : public tvl::test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // storeValue and the language-file tests build their file paths from this folder.
        dataDir = tvl::GetDataPath();
    }

    // An unknown key does not give null here; it gives an item whose sName is empty (see the
    // checks of misspelled keys further down).
    ConfigObjectPtr find(const char *key) const { return catalogue.FindObject(QString::fromUtf8(key)); }
    void storeValue(const QString &key, const QString &value)
    {
        // Writes to the [Value] section of tavolier4.ini in the data folder, which is where
        // registration reads stored values from.
        tvl::ini::WritePrivateProfileString(QStringLiteral("Value"), key, value, dataDir + "/tavolier4.ini");
    }

    // The three texts a language file can replace; the defaulted == lets two whole catalogues be
    // compared item by item.
    struct Texts {
        QString description, descriptionEx, toolTip;
        bool operator==(const Texts &) const = default;
    };
    // Keyed by each item's sName, so comparing two results checks both the keys and their texts.
    QHash<QString, Texts> allTexts() const
    {
        QHash<QString, Texts> texts;
        for (const ConfigObjectPtr &item : catalogue.AllObjects())
            texts.insert(item->sName, {item->sDescription, item->sDescriptionEx, item->sToolTip});
        return texts;
    }

    QString dataDir;
    // The program's catalogue, as a program's context holds it.
    ConfigObjects catalogue;
};

// Lists the groups in the order registration takes them. The first and last keys checked below and
// the winner of a duplicate key both depend on this order.
QList<std::span<const rows::Row>> groupsInOrder()
{
    return {rows::MainList(),        rows::ImporterTexts(), rows::TypedSettings(),
            rows::PlayerMenuTexts(), rows::ServerItems(),   rows::ArtgalleryTexts()};
}

int countKind(std::span<const rows::Row> group, rows::RowKind kind)
{
    return int(std::count_if(group.begin(), group.end(), [&](const rows::Row &r) { return r.kind == kind; }));
}

TEST_F(CatalogueTest, RegistersEveryRowOnceKeyedAndCountsMatch)
{
    int registrations = 0;
    QList<qsizetype> sizes;
    for (const auto &group : groupsInOrder()) {
        registrations += int(group.size());
        sizes.append(qsizetype(group.size()));
    }
    // 310 + 6 + 18 + 28 + 28 + 8 = 398 rows before duplicates are merged.
    EXPECT_EQ(registrations, 398);
    EXPECT_EQ(sizes, QList<qsizetype>({310, 6, 18, 28, 28, 8}));
    // 297 Text rows plus 13 Key rows make up all 310 rows of MainList; in TypedSettings, 14 + 4 =
    // 18.
    EXPECT_EQ(countKind(rows::MainList(), rows::RowKind::Text), 297);
    EXPECT_EQ(countKind(rows::MainList(), rows::RowKind::Key), 13);
    EXPECT_EQ(countKind(rows::TypedSettings(), rows::RowKind::Typed), 14);
    EXPECT_EQ(countKind(rows::TypedSettings(), rows::RowKind::Text), 4);

    tvl::RegisterCatalogue(catalogue);
    const QList<ConfigObjectPtr> all = catalogue.AllObjects();
    // 398 rows give 394 items, because four keys are registered twice and only the first of each
    // is kept.
    ASSERT_EQ(all.size(), 394);
    EXPECT_EQ(all.front()->sName, QStringLiteral("create.index.progress"));
    EXPECT_EQ(all.back()->sName, QStringLiteral("Artgallery.button.sort.interpret"));
    EXPECT_EQ(catalogue.sIniFile, QStringLiteral("tavolier4.ini"));

    QSet<QString> exact, folded;
    int valueItems = 0;
    QHash<QString, int> typeOptions;
    for (const ConfigObjectPtr &item : all) {
        exact.insert(item->sName);
        folded.insert(item->sName.toUpper());
        valueItems += item->bTyp ? 1 : 0;
        if (!item->sTypeOption.isEmpty())
            ++typeOptions[item->sTypeOption];
    }
    EXPECT_EQ(exact.size(), 394);
    // Comparing the upper-cased names with the exact names shows that lookup, which ignores case,
    // never mixes up two items.
    EXPECT_EQ(folded.size(), 394); // no two keys differ in case only
    EXPECT_EQ(valueItems, 63);
    EXPECT_EQ(typeOptions, (QHash<QString, int>{{"Checkbox", 13}, {"Edit.Number", 1}}));

    // The 13 keys match the 13 Key rows of MainList.
    EXPECT_EQ(catalogue.GetKeys().size(), 13);
    EXPECT_EQ(catalogue.GetCollection(QStringLiteral("Player")).size(), 11);
    for (const char *group : {"other.settings", "other.db.settings", "tavolier.server.settings"}) {
        EXPECT_EQ(catalogue.GetCollection(QString::fromUtf8(group)).size(), 1) << group;
        EXPECT_FALSE(find(group)->sDescription.isEmpty()) << group; // the group's caption
    }
    EXPECT_EQ(find("player.WaitForMixTime")->sTypeOption, QStringLiteral("Edit.Number"));

    // A second registration adds nothing.
    tvl::RegisterCatalogue(catalogue);
    EXPECT_EQ(catalogue.AllObjects().size(), 394);
}

TEST_F(CatalogueTest, FirstRegistrationOfADuplicateKeyWins)
{
    struct Duplicate {
        const char *key;
        const char *kept;
    };
    const Duplicate duplicates[] = {{"tooltip.all.sample", "Cuesmith starten"},
                                    {"tooltip.all.suchen.option", "Suchvorgaben ändern"},
                                    {"player.mnuDockDB", "Fenster übereinander"},
                                    {"player.mnuInternet", "Tavolier Hilfe"}};
    // Counted in upper case, because FindObject ignores case when it looks up a key.
    QHash<QString, int> registrations;
    for (const auto &group : groupsInOrder())
        for (const rows::Row &row : group)
            ++registrations[QString::fromUtf8(row.key).toUpper()];
    int twice = 0;
    for (auto it = registrations.cbegin(); it != registrations.cend(); ++it)
        twice += it.value() == 2 ? 1 : 0;
    // This counts only keys seen exactly twice; together with 398 - 394 = 4 it matches the four
    // duplicates listed above.
    EXPECT_EQ(twice, 4);

    tvl::RegisterCatalogue(catalogue);
    for (const Duplicate &d : duplicates) {
        EXPECT_EQ(registrations.value(QString::fromUtf8(d.key).toUpper()), 2) << d.key;
        // The description that is kept is the one from the row registered first.
        EXPECT_EQ(find(d.key)->sDescription, QString::fromUtf8(d.kept)) << d.key;
        EXPECT_EQ(catalogue.FindObject(QString::fromUtf8(d.key).toUpper()), find(d.key));
    }
}

TEST_F(CatalogueTest, DefaultsWithoutStoredValuesOrLanguageFile)
{
    tvl::RegisterCatalogue(catalogue);

    struct Expect {
        const char *key;
        Variant value;
        bool valueItem;
    };
    // Without an ini file or a language file, vValue and vInitValue both equal the built-in
    // default. Items that are not value items carry an empty value.
    const Expect values[] = {
        {"server.port", QStringLiteral("4545"), true},
        {"server.max.rows", QStringLiteral("30"), true},
        {"server.max.connections", QStringLiteral("100"), true},
        {"server.running.startup", QStringLiteral("0"), true},
        {"server.user.name", QStringLiteral("Username"), true},
        {"server.user.permission.showplaylist", QStringLiteral("showplaylist"), true},
        {"conf.monitor.playtype", QStringLiteral("2"), true},
        {"all.newdir", QStringLiteral("null"), true},
        {"Artgallery.button.zoom.mittel", QStringLiteral("150"), true},
        {"mnuPOPDBGRID_13", QStringLiteral("show.cuesmith"), true},
        {"db.monitor.play.by.pos", QStringLiteral("ON"), true},
        {"mixer.button.0", QStringLiteral("NUM-0-TASTE"), true},
        {"player.1.button.0", QString(), true},
        {"EditBox.Caption.NewGenre", QString(), true},
        {"EditTag.NewGenre", QString(), true},
        {"Sprach.Datei", QStringLiteral("lang_Deutsch.ini"), true},
        {"mnuPOPDBGRID_9", QString(), false},
        {"tooltip.all.newdir", QString(), false},
        {"confSSTab_2", QString(), false},
        {"server.start", QString(), false},
    };
    for (const Expect &e : values) {
        const ConfigObjectPtr item = find(e.key);
        EXPECT_EQ(item->sName, QString::fromUtf8(e.key));
        EXPECT_EQ(item->vValue, e.value) << e.key;
        EXPECT_EQ(item->vInitValue, e.value) << e.key;
        EXPECT_EQ(item->bTyp, e.valueItem) << e.key;
    }

    // The one whole-number default stays a number; the loaded value is text.
    EXPECT_EQ(find("conf.monitor.playtype")->vDefault, Variant(2));
    EXPECT_EQ(find("conf.monitor.playtype")->sDescriptionEx,
              QStringLiteral("1#;Play ab Start|2#;Play Von -> Bis"));
    EXPECT_EQ(find("server.port")->sDescription, QStringLiteral("Serverport (Default:4545)"));
    EXPECT_EQ(find("player.1.button.0")->sTypeName, QStringLiteral("Keys"));
    EXPECT_EQ(find("EditBox.Caption.NewGenre")->sTypeName, QStringLiteral("Keys"));
    EXPECT_EQ(find("EditBox.Caption.NewGenre")->sDescriptionEx,
              QStringLiteral("Hier können Sie ein neues Genre anlegen"));
    EXPECT_TRUE(find("StartUp.Autoplay")->sDescriptionEx.isEmpty());
    EXPECT_EQ(find("StartUp.Autoplay")->sTypeName, QStringLiteral("Player"));
    EXPECT_TRUE(find("server.feld.not.null")->sDescription.isEmpty());
    // The argument fills the text's placeholder.
    EXPECT_EQ(find("server.feld.not.null")->GetDescriptionEx(QStringLiteral("Passwort")),
              QStringLiteral("Das Eingabefeld für Passwort darf nicht leer sein"));
    EXPECT_EQ(find("Importer.msg.info.attention")->sDescription, QStringLiteral("Achtung"));
    EXPECT_EQ(find("achtung")->sDescription, QStringLiteral("Achtung !"));

    // Keys are found only as written (apart from case); no tool tips are set.
    EXPECT_EQ(find("tooltop.all.db.append")->sDescription, QStringLiteral("Anfügen"));
    EXPECT_TRUE(find("tooltip.all.db.append")->sName.isEmpty());
    EXPECT_TRUE(find("mp3.import.suche.intensiv")->sName.isEmpty());
    // Tool tips and images come only from a language file, so with none loaded every item has
    // neither.
    for (const ConfigObjectPtr &item : catalogue.AllObjects())
        EXPECT_TRUE(item->sToolTip.isEmpty() && item->sImage.isEmpty()) << item->sName.toStdString();
}

TEST_F(CatalogueTest, TextsKeepTheirBlanksLineBreaksAndPlaceholders)
{
    tvl::RegisterCatalogue(catalogue);
    // The trailing blank is kept as written.
    EXPECT_EQ(find("Player.BPM.Anzeige")->sDescription,
              QStringLiteral("BPM Anzeige ändert sich beim Pitchen "));
    // sDescription keeps each backslash-n as two characters. GetDescription turns each one into a
    // line break and fills $1, $2 and $3 in order, so the arguments 120, 7 and 3 appear in that
    // order.
    EXPECT_EQ(find("Importer.msg.findfile.end")->sDescription,
              QStringLiteral("$1 Dateien, in $2  Verzeichnissen gefunden\\n$3  Dateien neu\\n\\n"));
    EXPECT_EQ(find("Importer.msg.findfile.end")->GetDescription(120, 7, 3),
              QStringLiteral("120 Dateien, in 7  Verzeichnissen gefunden\n3  Dateien neu\n\n"));
    // Doubled single quotes are kept exactly as written.
    EXPECT_EQ(
        find("Importer.msg.new.search")->sDescription,
        QStringLiteral(
            "Klicken Sie auf ''JA'' wenn Sie in einem anderen Verzeichnis nach Dateien suchen wollen."));
    EXPECT_EQ(find("Artgallery.msg.vonbis.album")
                  ->GetDescription(QStringLiteral("A"), QStringLiteral("Abba"), QStringLiteral("Azure")),
              QStringLiteral("A  Alben von 'Abba' bis 'Azure'"));
    EXPECT_EQ(find("server.start.error")->GetDescription(4545, 10048, QStringLiteral("belegt")),
              QStringLiteral("Server konnte nicht an Port(4545) gestartet werden \nFehler(10048):belegt"));
    // At 283 characters this text is over the 259 limit used further down, so it is left out of
    // the shipped file's Description section.
    EXPECT_EQ(find("dbverserr")->sDescription.size(), 283);
    EXPECT_EQ(find("player.mnuToAktivPlaylist")->sDescription,
              QStringLiteral("Zur aktiven Playliste hinzufühgen"));
}

TEST_F(CatalogueTest, StoredValuesReplaceTheDefaults)
{
    storeValue(QStringLiteral("server.port"), QStringLiteral("8080"));
    // Written in upper case, yet it still reaches server.max.connections.
    storeValue(QStringLiteral("SERVER.MAX.CONNECTIONS"), QStringLiteral("5"));
    storeValue(QStringLiteral("StartUp.Autoplay"), QStringLiteral("1"));
    storeValue(QStringLiteral("conf.monitor.playtype"), QStringLiteral("1"));
    // A stored empty string leaves the default, 30, in place.
    storeValue(QStringLiteral("server.max.rows"), QString()); // empty: the default
    // Text items read nothing from [Value]; their value stays empty.
    storeValue(QStringLiteral("server.start"), QStringLiteral("text items are not loaded"));

    tvl::RegisterCatalogue(catalogue);
    EXPECT_EQ(find("server.port")->vValue, Variant(QStringLiteral("8080")));
    EXPECT_EQ(find("server.max.connections")->vValue, Variant(QStringLiteral("5")));
    // A stored value changes vValue only; vDefault keeps the built-in "100".
    EXPECT_EQ(find("server.max.connections")->vDefault, Variant(QStringLiteral("100")));
    EXPECT_EQ(find("StartUp.Autoplay")->vValue, Variant(QStringLiteral("1")));
    EXPECT_EQ(find("conf.monitor.playtype")->vValue, Variant(QStringLiteral("1")));
    EXPECT_EQ(find("server.max.rows")->vValue, Variant(QStringLiteral("30")));
    EXPECT_EQ(find("server.start")->vValue, Variant(QString()));
}

TEST_F(CatalogueTest, TheLanguageFileComesFromSprachDatei)
{
    // Each section of the language file replaces one of the three texts for the keys it names.
    writeFile(dataDir + "/lang_English.ini", "[Description]\n"
                                             "server.start=Start server\n"
                                             "[DescriptionEx]\n"
                                             "server.user.exist=A user named '$1' exists already\n"
                                             "[ToolTip]\n"
                                             "server.stopp=Stops the server\n");
    storeValue(QStringLiteral("Sprach.Datei"), QStringLiteral("lang_English.ini"));
    tvl::RegisterCatalogue(catalogue);
    EXPECT_EQ(find("server.start")->sDescription, QStringLiteral("Start server"));
    EXPECT_EQ(find("server.user.exist")->GetDescriptionEx(QStringLiteral("ann")),
              QStringLiteral("A user named 'ann' exists already"));
    EXPECT_EQ(find("server.stopp")->sToolTip, QStringLiteral("Stops the server"));
    // The file gives this key only a tool tip, so its German description stays.
    EXPECT_EQ(find("server.stopp")->sDescription, QStringLiteral("Server anhalten"));

    // A language file that is missing, or named by a path, leaves the German texts.
    for (const QString &name : {QStringLiteral("lang_Missing.ini"), dataDir + "/lang_English.ini",
                                QStringLiteral("../Tavolier/lang_English.ini")}) {
        // Starts from an empty catalogue, because registering into a filled one adds nothing.
        catalogue = ConfigObjects();
        storeValue(QStringLiteral("Sprach.Datei"), name);
        tvl::RegisterCatalogue(catalogue);
        EXPECT_EQ(find("server.start")->sDescription, QStringLiteral("Server starten")) << name.toStdString();
        EXPECT_TRUE(find("server.stopp")->sToolTip.isEmpty());
    }
}

TEST_F(CatalogueTest, TheShippedGermanLanguageFileMatchesTheBuiltInTexts)
{
    tvl::RegisterCatalogue(catalogue);
    const QHash<QString, Texts> builtIn = allTexts();

    const QString shipped = programDir + "/lang_Deutsch.ini";
    ASSERT_TRUE(QFile::exists(shipped));
    // Copies the shipped file into the data folder under the default Sprach.Datei name,
    // lang_Deutsch.ini, so registration loads it.
    writeFile(dataDir + "/lang_Deutsch.ini", readFile(shipped));
    catalogue = ConfigObjects();
    tvl::RegisterCatalogue(catalogue);
    // Loading the shipped file must change no text at all.
    EXPECT_TRUE(allTexts() == builtIn);

    // It names every text a translator may replace, and nothing else.
    QSet<QString> withText, withTextEx;
    for (auto it = builtIn.cbegin(); it != builtIn.cend(); ++it) {
        // Non-empty descriptions longer than 259 characters are not in the shipped file, so they
        // are left out of the expected keys.
        if (!it->description.isEmpty() && it->description.size() <= 259)
            withText.insert(it.key());
        if (!it->descriptionEx.isEmpty())
            withTextEx.insert(it.key());
    }
    const auto keys = [&](const char *section) {
        const QStringList names = tvl::ini::keyNames(shipped, QString::fromUtf8(section));
        return QSet<QString>(names.cbegin(), names.cend());
    };
    EXPECT_EQ(keys("Description"), withText);
    EXPECT_EQ(keys("DescriptionEx"), withTextEx);
    // The shipped file gives no tool tips at all.
    EXPECT_TRUE(keys("ToolTip").isEmpty());
}

} // namespace
