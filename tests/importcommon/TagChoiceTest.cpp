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
    struct Case {
        QString v1, v2;
        bool numeric;
        int length, setting;
        QString expected;
    };
    const QString longTitle(300, u'x');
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
    const QString sep = QStringLiteral("\u00FF\u00FE");
    ID3Fields fields;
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
    fields.AddID3v2Tags(QStringLiteral("USER"), QString());
    ASSERT_EQ(fields.items().size(), 4);
    EXPECT_EQ(fields.items()[0].Value, QStringLiteral("happy"));
    EXPECT_EQ(fields.items()[0].TagID, 0);
    EXPECT_EQ(fields.items()[0].Language, QStringLiteral("eng"));
    // The empty entry is dropped without taking a number.
    EXPECT_EQ(fields.items()[1].TagID, 1);
    EXPECT_EQ(fields.items()[1].TagName, QString());
    EXPECT_EQ(fields.items()[3].TagID, 0);

    EXPECT_EQ(fields.FindID3v2TagName(QStringLiteral("dedizidazo_mood"), QStringLiteral("COMM")).Value,
              QStringLiteral("happy"));
    EXPECT_EQ(fields.FindID3v2TagName(QString(), QStringLiteral("COMM")).Value,
              QStringLiteral("plain comment"));
    EXPECT_EQ(fields.FindID3v2TagName(QStringLiteral("Tavolier_User1"), QStringLiteral("USER")).Value,
              QStringLiteral("u1"));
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
    QStringList names(257);
    names[17] = QStringLiteral("Rock");
    names[0] = QStringLiteral("Blues");
    struct Case {
        QString in, out;
    };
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

TEST(ReplaceCharSetTest, EachCharacterReplaced)
{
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
    EXPECT_EQ(versionTextOf(QStringLiteral("4.03.0240")), QStringLiteral("4.3.240"));
    EXPECT_EQ(versionTextOf(QStringLiteral("4.0")), QStringLiteral("4.0.0"));
    EXPECT_EQ(GetVersionText().count(u'.'), 2);
}

} // namespace
} // namespace tvl
