#include "webserver/JSON.h"
#include "webserver/tvlJson.h"

#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

using namespace tvl;

namespace {

bool isValidJson(const QString &text)
{
    QJsonParseError error;
    // The text is wrapped in brackets so that a lone scalar such as 3.5 or null is also read as a
    // complete document.
    QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &error);
    return error.error == QJsonParseError::NoError;
}

} // namespace

TEST(JsonWriter, MapsAndListsKeepInsertionOrder)
{
    auto map = newJsonMap();
    map->Add(QStringLiteral("command"), QStringLiteral("status"));
    map->Add(QStringLiteral("status"), QStringLiteral("ok"));
    // Keys come out in the order they were added ("command" before "status"), not sorted.
    EXPECT_EQ(ToJsonText(map), QStringLiteral(R"({"command":"status","status":"ok"})"));
    EXPECT_EQ(ToJsonText(newJsonMap()), QStringLiteral("{}"));
    EXPECT_EQ(ToJsonText(newJsonList()), QStringLiteral("[]"));

    auto row = newJsonMap();
    row->Add(QStringLiteral("rowid"), QStringLiteral("1"));
    auto table = newJsonList();
    table->append(row);
    auto reply = newJsonMap();
    reply->Add(QStringLiteral("table"), table);
    EXPECT_EQ(ToJsonText(reply), QStringLiteral(R"({"table":[{"rowid":"1"}]})"));
}

TEST(JsonWriter, ScalarsAndEscapes)
{
    struct Case {
        JsonValue value;
        QString text;
    };
    const Case cases[] = {
        {QStringLiteral("a\"b/c"), QStringLiteral(R"("a\"b\/c")")},
        {QStringLiteral("\t\\\n\r\b\f"), QStringLiteral(R"("\t\\\n\r\b\f")")},
        {QStringLiteral("é€"), QStringLiteral(R"("\u00E9\u20AC")")},
        {QString(QChar(127)) + QChar(0) + QChar(1), QStringLiteral(R"("\u007F\u0000\u0001")")},
        {QString::fromUtf8("😀"), QStringLiteral(R"("\uD83D\uDE00")")},
        {3.5, QStringLiteral("3.5")},
        {-7, QStringLiteral("-7")},
        {0.1, QStringLiteral("0.1")},
        {JsonValue::null(), QStringLiteral("null")},
        {true, QStringLiteral("true")},
        {false, QStringLiteral("false")},
        {vbrt::Variant::Null(), QStringLiteral("null")},
        {vbrt::Variant(12), QStringLiteral("12")},
        {vbrt::Variant(QStringLiteral("x")), QStringLiteral("\"x\"")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ToJsonText(c.value), c.text) << c.text.toStdString();
}

TEST(JsonWriter, NumbersIgnoreTheDecimalComma)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ToJsonText(3.5), QStringLiteral("3.5"));
    QLocale::setDefault(saved);
}

TEST(JsonWriter, NeverWritesInvalidJson)
{
    // An unset value, a key holding a quote, a number that JSON cannot hold
    // and an array without dimensions all still give valid JSON.
    auto map = newJsonMap();
    // A default JsonValue is unset and must come out as null; the same holds for NaN and for a
    // JsonArray without any bounds.
    map->Add(QStringLiteral("unset"), JsonValue());
    map->Add(QStringLiteral("ke\"y"), QStringLiteral("v"));
    map->Add(QStringLiteral("nan"), std::nan(""));
    map->Add(QStringLiteral("array"), std::make_shared<JsonArray>());
    map->Add(QStringLiteral("date"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    const QString text = ToJsonText(map);
    EXPECT_TRUE(isValidJson(text)) << text.toStdString();
    // Only the start is compared, because the text of the trailing date depends on the system
    // locale.
    EXPECT_TRUE(text.startsWith(QStringLiteral(R"({"unset":null,"ke\"y":"v","nan":null,"array":null,)")))
        << text.toStdString();
    // Every character must be below 128, including those in the locale-dependent date text.
    for (const QChar c : text)
        EXPECT_LT(c.unicode(), 128);
}

TEST(JsonWriter, ArraysAsNestedLists)
{
    // Bounds {1,0} to {2,2} give two rows (1..2) of three items (0..2). The elements are laid out
    // row after row, so 1 to 6 become [[1,2,3],[4,5,6]].
    auto array = std::make_shared<JsonArray>();
    array->lower = {1, 0};
    array->upper = {2, 2};
    for (int i = 1; i <= 6; ++i)
        array->elements.append(i);
    EXPECT_EQ(ToJsonText(array), QStringLiteral("[[1,2,3],[4,5,6]]"));

    auto empty = std::make_shared<JsonArray>();
    // An upper bound below the lower bound means no elements, which is written as an empty list
    // rather than null.
    empty->lower = {0};
    empty->upper = {-1};
    EXPECT_EQ(ToJsonText(empty), QStringLiteral("[]"));
}

TEST(JsonWriter, DatesFollowTheRegionalFormat)
{
    // A value at midnight is written as the system locale's short date alone, escaped and quoted.
    const QLocale locale = QLocale::system();
    const QDate day(2026, 3, 4);
    EXPECT_EQ(ToJsonText(QDateTime(day, QTime(0, 0))),
              QLatin1Char('"') + JsonEscape(locale.toString(day, QLocale::ShortFormat)) + QLatin1Char('"'));
    // A value on this base day is written as its time only: the minutes appear but the year does
    // not.
    const QString timeOnly = ToJsonText(QDateTime(QDate(1899, 12, 30), QTime(13, 14, 15)));
    EXPECT_TRUE(timeOnly.contains(QStringLiteral("14"))) << timeOnly.toStdString();
    EXPECT_FALSE(timeOnly.contains(QStringLiteral("1899")));
}

TEST(TvlJson, WritesEscapedFlatObject)
{
    // makeJson with nothing added still gives "{}". Before makeJson is called, getData is empty.
    tvlJson empty;
    empty.makeJson();
    EXPECT_EQ(empty.getData(), QStringLiteral("{}"));

    tvlJson j;
    EXPECT_TRUE(j.getData().isEmpty());
    j.Add(QStringLiteral("a"), QStringLiteral("1"));
    j.makeJson();
    EXPECT_EQ(j.getData(), QStringLiteral(R"({"a":"1"})"));
    EXPECT_EQ(j.getContentType(), QStringLiteral("application/json"));

    // Adding an existing key replaces its value; the object still has two members.
    j.Add(QStringLiteral("a"), QStringLiteral("x\"y")); // replaces
    j.Add(QStringLiteral("q\""), QStringLiteral("ä"));
    j.makeJson();
    EXPECT_EQ(j.getData(), QStringLiteral(R"({"a":"x\"y","q\"":"\u00E4"})"));
    // The content length is the length of the text in characters, as QString::size counts them.
    EXPECT_EQ(j.getContentLenght(), j.getData().size());
    EXPECT_TRUE(isValidJson(j.getData()));
}
