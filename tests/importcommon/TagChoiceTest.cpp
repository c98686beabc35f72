// Choosing between ID3v1 and ID3v2 values, the ID3v2 frame lists, genres and
// character-set replacement, and the version text.
#include "foundation/VersionText.h"
#include "importcommon/GlobalIntake.h"
#include "importcommon/TvlID3Field.h"

#include <gtest/gtest.h>

namespace tvl {
namespace {

TEST(ChooseTagValueTest, BySetting)
{
    // setting chooses how v1 and v2 are combined, length is the most characters kept, and numeric
    // marks a value read as a number.
    struct Case {
        QString v1, v2;
        bool numeric;
        int length, setting;
        QString expected;
    };
    const QString longTitle(300, u'x');
    // The expectations per setting: 1 takes v1 and falls back to v2 when v1 is empty; 2 takes v2
    // unless it is blank; 3 takes only v1 and 4 takes only v2, with blank giving empty; 5 takes
    // the longer value and keeps v1 on a tie ("Abc" against "Xyz"). Numeric values keep only their
    // leading number: "03" becomes "3", and text that is not a number becomes "0".
    const Case cases[] = {
        {"Song", "Song (Remix)", false, 255, 2, "Song (Remix)"},
        {"Song", "Song (Remix)", false, 255, 1, "Song"},
        {"Song", "Song (Remix)", false, 255, 5, "Song (Remix)"},
        {"Abc", "Xyz", false, 255, 5, "Abc"},
        {"Abc", "Xyzw", false, 255, 0, "Xyzw"},
        {"", "V2 Title", false, 255, 1, "V2 Title"},
        {"  ", "V2 Title", false, 255, 3, ""},
        {"V1", "", false, 255, 4, ""},
        {"V1", "   ", false, 255, 2, "V1"},
        {"", longTitle, false, 255, 2, QString(255, u'x')},
        {"1999-05-01", "", true, 4, 1, "1999"},
        {" 2004 ", "", true, 4, 1, "2004"},
        {"03", "", true, 4, 1, "3"},
        {"abcd", "", true, 4, 1, "0"},
        {"", "", true, 4, 2, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseTagValue(c.v1, c.v2, c.numeric, c.length, c.setting), c.expected)
            << c.v1.toStdString() << '|' << c.v2.toStdString() << " setting " << c.setting;
}

TEST(ID3FieldsTest, FrameListsIntoItems)
{
    // Separates the language, the description and the value within one entry; "<NEXTTAG>"
    // separates the entries.
    const QString sep = QStringLiteral("\u00FF\u00FE");
    ID3Fields fields;
    // Four COMM entries: the blank one ("Empty") adds no item, and "plain comment" has no
    // description part, so its TagName stays empty.
    fields.AddID3v2Tags(
        QStringLiteral("COMM"),
        QStringLiteral("eng") + sep + QStringLiteral("DedizIdazo_Mood") + sep + QStringLiteral(" happy ") +
            QStringLiteral("<NEXTTAG>") + QStringLiteral("eng") + sep + QStringLiteral("Empty") + sep +
            QStringLiteral("  ") + QStringLiteral("<NEXTTAG>") + QStringLiteral("deu") + sep +
            QStringLiteral("plain comment") + QStringLiteral("<NEXTTAG>") + QStringLiteral("eng") + sep +
            QStringLiteral("DedizIdazo_Mood") + sep + QStringLiteral("sad"));
    fields.AddID3v2Tags(QStringLiteral("USER"), QStringLiteral("eng") + sep +
                                                    QStringLiteral("Tavolier_User1") + sep +
                                                    QStringLiteral("u1"));
    // Empty text adds no item, so four items remain: three from COMM and one from USER.
    fields.AddID3v2Tags(QStringLiteral("USER"), QString());
    ASSERT_EQ(fields.items().size(), 4);
    EXPECT_EQ(fields.items()[0].Value, QStringLiteral("happy"));
    EXPECT_EQ(fields.items()[0].TagID, 0);
    EXPECT_EQ(fields.items()[0].Language, QStringLiteral("eng"));
    // The empty entry is dropped without taking a number.
    EXPECT_EQ(fields.items()[1].TagID, 1);
    EXPECT_EQ(fields.items()[1].TagName, QString());
    // The USER item numbers from 0 again, so TagID counts entries within one call and not across
    // the list.
    EXPECT_EQ(fields.items()[3].TagID, 0);

    // The description is matched without regard to case, and the first match ("happy") wins over
    // the later "sad".
    EXPECT_EQ(fields.FindID3v2TagName(QStringLiteral("dedizidazo_mood"), QStringLiteral("COMM")).Value,
              QStringLiteral("happy"));
    EXPECT_EQ(fields.FindID3v2TagName(QString(), QStringLiteral("COMM")).Value,
              QStringLiteral("plain comment"));
    EXPECT_EQ(fields.FindID3v2TagName(QStringLiteral("Tavolier_User1"), QStringLiteral("USER")).Value,
              QStringLiteral("u1"));
    // The search is bound to the frame, so a USER description looked up under COMM gives an empty
    // value.
    EXPECT_EQ(fields.FindID3v2TagName(QStringLiteral("Tavolier_User1"), QStringLiteral("COMM")).Value,
              QString());
    EXPECT_EQ(fields.FindID3v2TagName(QStringLiteral("missing"), QStringLiteral("USER")).TagGroupName,
              QString());
}

TEST(ID3FieldsTest, ThePlainCommentIsTheStationsOwnInDeu)
{
    // Another program's plain comments come first; the station's "deu"
    // one is the comment without description wherever it stands.
    const QString sep = QStringLiteral("\u00FF\u00FE");
    // An entry with an empty description between the two separators, which is the form the
    // empty-name lookup matches.
    const auto plain = [&](const char *language, const char *text) {
        return QString::fromLatin1(language) + sep + sep + QString::fromLatin1(text);
    };
    const struct {
        QStringList entries;
        const char *found;
    } cases[] = {
        {{plain("eng", "english"), plain("DEU", "deutsch"), plain("deu", "zweites")}, "deutsch"},
        {{plain("eng", "english"), plain("fra", "francais")}, "english"},
        {{plain("deu", "  "), plain("eng", "english")}, "english"},
    };
    for (const auto &c : cases) {
        ID3Fields fields;
        fields.AddID3v2Tags(QStringLiteral("COMM"), c.entries.join(QStringLiteral("<NEXTTAG>")));
        EXPECT_EQ(fields.FindID3v2TagName(QString(), QStringLiteral("COMM")).Value,
                  QString::fromLatin1(c.found));
    }
}

TEST(CheckID3v2GenreTest, NumbersBecomeNames)
{
    // 257 empty names with only 0 and 17 set, so a number whose entry is empty, or which lies
    // beyond the list, comes back unchanged.
    QStringList names(257);
    names[17] = QStringLiteral("Rock");
    names[0] = QStringLiteral("Blues");
    struct Case {
        QString in, out;
    };
    // A number in (), [] or {} brackets, or with no brackets, becomes a name; "(17.4)" rounds to
    // 17. Text after the number, as in "(17)Rock", keeps the whole value as it stands.
    const Case cases[] = {
        {"(17)", "Rock"}, {"17", "Rock"},
        {"[17]", "Rock"}, {"{0}", "Blues"},
        {"Rock", "Rock"}, {"(255)", "(255)"},
        {"", ""},         {"(300)", "(300)"},
        {"(-1)", "(-1)"}, {"(17)Rock", "(17)Rock"},
        {"16.5", "16.5"}, {"(17.4)", "Rock"}, // 16.5 rounds to 16, which has no name
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckID3v2Genre(c.in, names), c.out) << c.in.toStdString();
}

TEST(ImportedValueTest, WhatAColumnHoldsOfAFileUnderEachSetting)
{
    QStringList names(257);
    names[13] = QStringLiteral("Pop");
    names[17] = QStringLiteral("Rock");
    struct Case {
        const char *column, *v1, *v2;
        int setting;
        const char *expected;
    };
    // Column values go beyond ChooseTagValue: a year of "0000" becomes "0", and a track takes the
    // number before "/" padded to two digits ("7/12" becomes "07"), with a track of 0 giving
    // empty; under setting 4 Genre still falls back to v1's number, and genre 255 gives empty.
    const Case cases[] = {
        {"Titel", "short", "longer title", 1, "short"},
        {"Titel", "short", "longer title", 2, "longer title"},
        {"Titel", "short", "longer title", 3, "short"},
        {"Titel", "short", "", 4, ""},
        {"Titel", "short", "longer title", 5, "longer title"},
        {"Kommentar", "v1", "", 2, "v1"},
        {"Jahr", "0000", "", 2, "0"},
        {"Jahr", "0000", "", 4, ""},
        {"Jahr", "1999", "2001-05-06", 2, "2001"},
        {"Track", "9", "", 2, "09"},
        {"Track", "9", "7/12", 2, "07"},
        {"Track", "9", "7/12", 1, "09"},
        {"Track", "", "0", 2, ""},
        {"BPM", "120", "", 2, "120"},
        {"Genre", "17", "(13)", 2, "Pop"},
        {"Genre", "17", "", 4, "Rock"},
        {"Genre", "17", "Jazz", 3, "Jazz"},
        {"Genre", "255", "", 2, ""},
        {"Kategorie", "x", " Talk ", 3, "Talk"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImportedValue(QString::fromLatin1(c.column), QString::fromLatin1(c.v1),
                                QString::fromLatin1(c.v2), c.setting, names),
                  QString::fromLatin1(c.expected))
            << c.column << ' ' << c.v1 << '|' << c.v2 << " setting " << c.setting;

    // A track is the same number however it is written; other texts are the same text.
    EXPECT_TRUE(ColumnHolds(QStringLiteral("Track"), QStringLiteral("07"), QStringLiteral("7")));
    // Track compares as numbers, and an empty track differs from "0". Titel compares trimmed text,
    // so "07" and "7" differ there.
    EXPECT_FALSE(ColumnHolds(QStringLiteral("Track"), QStringLiteral("07"), QStringLiteral("8")));
    EXPECT_FALSE(ColumnHolds(QStringLiteral("Track"), QString(), QStringLiteral("0")));
    EXPECT_TRUE(ColumnHolds(QStringLiteral("Titel"), QStringLiteral("A "), QStringLiteral(" A")));
    EXPECT_FALSE(ColumnHolds(QStringLiteral("Titel"), QStringLiteral("07"), QStringLiteral("7")));

    // Both empty: the artist and title the file's name gives.
    QString artist, title;
    // Setting 3 with no tags takes artist and title from the file name, splitting at " - " and
    // turning underscores and initials into "The Band" and "Some Song"; setting 2 leaves the
    // artist empty and keeps the fourth argument as the title.
    ImportedArtistAndTitle(QString(), QString(), QString(), QStringLiteral("Kept"), 3,
                           QStringLiteral("the_band - some song.mp3"), artist, title);
    EXPECT_EQ(artist, QStringLiteral("The Band"));
    EXPECT_EQ(title, QStringLiteral("Some Song"));
    ImportedArtistAndTitle(QString(), QString(), QString(), QStringLiteral("Kept"), 2,
                           QStringLiteral("the_band - some song.mp3"), artist, title);
    EXPECT_EQ(artist, QString());
    EXPECT_EQ(title, QStringLiteral("Kept"));
}

TEST(ColumnHoldsFileValueTest, AValueIntakeCouldHaveStoredUnderAnySettingIsNoEdit)
{
    QStringList names(257);
    names[17] = QStringLiteral("Rock");
    const QString v2Title = QString(1024, u't');
    struct Case {
        const char *column;
        QString v1, v2, value;
        bool holds;
    };
    // A stored value counts as held when any setting could have produced it: the 1024-character
    // ID3v2 title cut to 255, the 30-character ID3v1 copy, or the 5700-character comment cut to
    // 255. An empty comment is held only while v2 is empty too.
    const Case cases[] = {
        // A long ID3v2 value beside the record's copy cut to 30, and the other way round.
        {"Titel", v2Title.left(30), v2Title, v2Title.left(255), true},
        {"Titel", v2Title.left(30), v2Title.left(50), v2Title.left(30), true},
        {"Titel", v2Title.left(30), v2Title.left(50), QStringLiteral("Edited"), false},
        {"Kommentar", "", QString(5700, u'c'), QString(255, u'c'), true},
        // What a reader of one side only takes: nothing, where that side has nothing.
        {"Kommentar", "v1 only", "", "", true},
        {"Kommentar", "v1 only", "v2", "", false},
        {"Jahr", "0000", "", "0", true},
        {"Jahr", "1999", "2001-05-06", "2001", true},
        {"Track", "5", "05/10", "5", true},
        {"Track", "5", "05/10", "7", false},
        {"Genre", "17", "", "Rock", true},
        {"Genre", "17", "Jazz", "Rock", false},
    };
    for (const Case &c : cases) {
        FileTagValues file;
        file.v1.insert(QString::fromLatin1(c.column), c.v1);
        file.v2.insert(QString::fromLatin1(c.column), c.v2);
        file.v1.insert(QStringLiteral("Interpret"), QStringLiteral("Artist"));
        EXPECT_EQ(ColumnHoldsFileValue(QString::fromLatin1(c.column), file, c.value, names), c.holds)
            << c.column << ' ' << c.value.left(40).toStdString();
    }
    // Artist and title the file's name gives, where the tags give neither.
    FileTagValues bare;
    // A file without tags: only the artist derived from the name, "The Band", counts as held, and
    // an empty artist does not.
    bare.fileName = QStringLiteral("the_band - some song.mp3");
    EXPECT_TRUE(ColumnHoldsFileValue(QStringLiteral("Interpret"), bare, QStringLiteral("The Band"), names));
    EXPECT_FALSE(ColumnHoldsFileValue(QStringLiteral("Interpret"), bare, QString(), names));
}

TEST(ImportedRecordId3v1Test, TheFilesOwnValuesWhereTheRowTakesNoneAndNoNameMadeValues)
{
    // The fields in order: title, artist, album, year, comment, track and genre number.
    const Id3v1Values own{"Own title", "Own artist", "Own album", "1999", "note", "4", 17};
    const Id3v1Values row{"Row title", "Row artist", "", "", "", "", 255};
    const Id3v1Values none;
    const auto text = [](const Id3v1Values &v) {
        return QStringList{v.title, v.artist, v.album, v.year, v.comment, v.track, QString::number(v.genre)}
            .join(u'|')
            .toStdString();
    };
    // Setting 4 keeps the file's own values; setting 2 and a file with no own values (setting 4
    // again) take the row's; with the flag true the setting 3 result is all empty with genre 255.
    EXPECT_EQ(text(ImportedRecordId3v1(own, row, false, 4)), text(own));
    EXPECT_EQ(text(ImportedRecordId3v1(own, row, false, 2)), text(row));
    EXPECT_EQ(text(ImportedRecordId3v1(none, row, false, 4)), text(row));
    // Six empty texts and genre 255 joined by '|' make five separators followed by "|255".
    EXPECT_EQ(text(ImportedRecordId3v1(none, row, true, 3)), "|||||" + std::string("|255"));
}

TEST(ReplaceCharSetTest, EachCharacterReplaced)
{
    // Each character of the set is replaced by the whole replacement, and an empty replacement
    // deletes it; matching is case-sensitive, so "B" leaves "abc" unchanged.
    EXPECT_EQ(ReplaceCharSet(QStringLiteral("Rock'n[Roll]"), QStringLiteral("'[]#"), QStringLiteral("*")),
              QStringLiteral("Rock*n*Roll*"));
    EXPECT_EQ(ReplaceCharSet(QStringLiteral("(17)<x>"), QStringLiteral("()<>[]{}"), QString()),
              QStringLiteral("17x"));
    EXPECT_EQ(ReplaceCharSet(QStringLiteral("abc"), QStringLiteral("B"), QStringLiteral("*")),
              QStringLiteral("abc"));
}

} // namespace
} // namespace tvl

namespace tvl {
namespace {

TEST(VersionTextTest, NumbersWithoutPadding)
{
    // Leading zeros are dropped from each part ("03" becomes "3", "0240" becomes "240"), and
    // missing parts are filled with 0 up to three.
    EXPECT_EQ(versionTextOf(QStringLiteral("4.03.0240")), QStringLiteral("4.3.240"));
    EXPECT_EQ(versionTextOf(QStringLiteral("4.0")), QStringLiteral("4.0.0"));
    // The running program's version text always has three parts, that is two dots.
    EXPECT_EQ(GetVersionText().count(u'.'), 2);
}

} // namespace
} // namespace tvl
