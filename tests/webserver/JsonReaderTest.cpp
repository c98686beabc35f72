/*
 * Checks the tolerant JSON reader (FromJsonText) and the JSON script evaluator (cJSONScript).
 * After each read, JsonParseErrors gives the messages from that read, ending in CRLF, or an empty
 * text after a clean read. The tests rely on this: each one checks the messages right after the
 * read that caused them. The script tests give cJSONScript an object that records every dialog it
 * is asked to show. This shows that alerts, inputs and parser errors reach the dialogs, while
 * failures inside a script reach the caller as vbrt::Error exceptions.
 */
#include "webserver/JSON.h"
#include "webserver/cJSONScript.h"

#include "platform/vbrt/Error.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace tvl;

TEST(JsonReader, ReadsTolerantSyntax)
{
    // A whole number and a fraction in one list: each item must come back with its own numeric
    // type.
    const JsonValue list = FromJsonText(QStringLiteral("[1, 2.5]"));
    ASSERT_TRUE(list.isList());
    ASSERT_EQ(list.list()->size(), 2);
    EXPECT_EQ(list.list()->at(0).toInt(), 1);
    EXPECT_EQ(list.list()->at(1).toDouble(), 2.5);
    // Clean reads leave no messages, so checking for an empty text here shows that no earlier
    // read's messages were left behind.
    EXPECT_TRUE(JsonParseErrors().isEmpty());

    struct Case {
        const char *json;
        const char *key;
        const char *value;
    };
    // Each case gives the text to read, one key to look up and the text expected under that key,
    // covering forms that strict JSON refuses.
    const Case cases[] = {
        {"{a:'x'}", "a", "x"}, // unquoted key, apostrophes
        {"{'a':\"x\"}", "a", "x"},
        {"{\"a\":\"x\" \"b\":\"y\"}", "b", "y"}, // no comma between members
        {"{\"a\": /* note */ \"x\"}", "a", "x"}, // block comment before a value
        {"// line\n{\"a\":\"x\"}", "a", "x"},
        {"{\"a\":\"\\u00e9\\q\"}", "a", "éq"}, // \u escape; unknown escape drops the backslash
        {"{\"a\":\"1,2\\\":3\"}", "a", "1,2\":3"},
        {"{\"my key\":\"x\"}", "my key", "x"},     // blanks inside quotes stay
        {"{my key:\"x\"}", "mykey", "x"},          // outside quotes they are dropped
        {"{\"k\\\"\\u0041\":\"x\"}", "k\"A", "x"}, // quoted keys decode escapes
    };
    for (const Case &c : cases) {
        const JsonValue v = FromJsonText(QString::fromUtf8(c.json));
        ASSERT_TRUE(v.isMap()) << c.json;
        // The value is read back as text, so the decoded escapes and the handling of blanks are
        // compared character for character.
        EXPECT_EQ(v.map()->value(QString::fromUtf8(c.key)).toText(), QString::fromUtf8(c.value)) << c.json;
    }

    // An unquoted number as a value still reads as a number, not as text.
    const JsonValue number = FromJsonText(QStringLiteral("{a:1}"));
    EXPECT_EQ(number.map()->value(QStringLiteral("a")).toInt(), 1);
}

TEST(JsonReader, ReadsBackWhatTheWriterWrote)
{
    // The values are chosen to force every escape the writer knows: a NUL character, a backslash,
    // an apostrophe, a quote, a slash, a tab and a non-ASCII letter in a key. The number 2^40 does
    // not fit in 32 bits.
    auto inner = newJsonList();
    inner->append(JsonValue::null());
    inner->append(-2.25);
    inner->append(QString(QChar(0)) + QStringLiteral("\\'\"/"));
    auto map = newJsonMap();
    map->Add(QStringLiteral("k \"\t\u00e9:"), inner);
    map->Add(QStringLiteral("n"), qint64(1) << 40);
    map->Add(QStringLiteral("b"), false);
    const QString written = ToJsonText(map);
    const JsonValue reread = FromJsonText(written);
    EXPECT_TRUE(JsonParseErrors().isEmpty()) << JsonParseErrors().toStdString();
    // The written texts are compared, not the values, so any change on the way round (order,
    // number form, escapes) shows up as a difference.
    EXPECT_EQ(ToJsonText(reread), written);
}

TEST(JsonReader, NumbersIgnoreRegionalSettings)
{
    // The default locale is put back before any ASSERT can return early, so later tests never run
    // with the German default.
    const QLocale saved;
    // German uses a decimal comma, so a reader that followed the locale would misread 1.5 and
    // -2e3.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const JsonValue v = FromJsonText(QStringLiteral("[1.5,-2e3]"));
    QLocale::setDefault(saved);
    ASSERT_TRUE(v.isList());
    EXPECT_EQ(v.list()->at(0).toDouble(), 1.5);
    EXPECT_EQ(v.list()->at(1).toDouble(), -2000.0);
}

TEST(JsonReader, ProblemsBecomeMessages)
{
    // A bare word is not JSON: the result is a null value and exactly one message.
    EXPECT_TRUE(FromJsonText(QStringLiteral("abc")).isNull());
    EXPECT_EQ(JsonParseErrors(), QStringLiteral("Invalid JSON\r\n"));

    // A repeated key keeps the first value, stops reading and names the key.
    const JsonValue dup = FromJsonText(QStringLiteral(R"({"a":"1","a":"2","b":"3"})"));
    ASSERT_TRUE(dup.isMap());
    // Only the first member survives, because reading stops at the repeated key and the third
    // member is never reached.
    EXPECT_EQ(dup.map()->Count(), 1);
    EXPECT_EQ(dup.map()->value(QStringLiteral("a")).toText(), QStringLiteral("1"));
    EXPECT_TRUE(JsonParseErrors().endsWith(QStringLiteral(": a\r\n")));

    // An object that is never closed: the message names the bracket that is missing.
    FromJsonText(QStringLiteral(R"({"a":"1")"));
    EXPECT_TRUE(JsonParseErrors().startsWith(QStringLiteral("Missing '}'")));
    // A bare word inside a list gives a different message from a bare word on its own.
    FromJsonText(QStringLiteral("[1,x]"));
    EXPECT_TRUE(JsonParseErrors().startsWith(QStringLiteral("Type mismatch")));
}

TEST(JsonReader, StopsOnValuesThatCannotBeRead)
{
    // An invalid literal is reported once and reading ends, instead of the
    // same value being met again and again.
    const JsonValue v = FromJsonText(QStringLiteral("[tru, 1]"));
    // The list read so far is still returned; only the further reading stops.
    ASSERT_TRUE(v.isList());
    EXPECT_EQ(JsonParseErrors().count(QStringLiteral("Invalid Boolean")), 1);
    FromJsonText(QStringLiteral("{a:nul}"));
    EXPECT_EQ(JsonParseErrors().count(QStringLiteral("Invalid null")), 1);
}

TEST(JsonReader, RefusesNestingDeeperThan512)
{
    // Exactly 512 levels are accepted, and 513 are refused as a whole, with a null result.
    const QString ok = QString(512, QLatin1Char('[')) + QString(512, QLatin1Char(']'));
    EXPECT_TRUE(FromJsonText(ok).isList());
    EXPECT_TRUE(JsonParseErrors().isEmpty());

    const QString deep = QString(513, QLatin1Char('[')) + QString(513, QLatin1Char(']'));
    EXPECT_TRUE(FromJsonText(deep).isNull());
    EXPECT_TRUE(JsonParseErrors().contains(QStringLiteral("Nesting deeper than 512")));

    // 200000 opening brackets that are never closed must also come back as null, with no result
    // built from the brackets.
    const QString huge = QString(200000, QLatin1Char('['));
    EXPECT_TRUE(FromJsonText(huge).isNull());
}

namespace {

// Records every dialog instead of showing it: "caption:text" for information and warning, and
// "prompt/preset" for input, which answers with the text held in answer.
struct RecordingDialogs : ScriptDialogs {
    QStringList shown;
    QString answer = QStringLiteral("typed");
    void information(const QString &text, const QString &caption) override
    {
        shown << caption + QLatin1Char(':') + text;
    }
    void warning(const QString &text, const QString &caption) override
    {
        shown << caption + QLatin1Char(':') + text;
    }
    QString input(const QString &prompt, const QString &, const QString &preset) override
    {
        shown << prompt + QLatin1Char('/') + preset;
        return answer;
    }
};

} // namespace

TEST(JsonScript, EvaluatesCommands)
{
    struct Case {
        const char *script;
        const char *result;
    };
    // Comparisons and switch cases ignore case: "A" eq "a" holds, and case "B" picks the item "b".
    // Show writes the values of its map into the placeholder, and a plain text gives empty
    // parentheses. Null, numbers and Booleans are joined into the result as their JSON text.
    const Case cases[] = {
        {R"(["Hello ", {"get":{"name":"x","default":"world"}}])", "Hello world"},
        {R"([{"set":{"name":"x","value":"1"}}, {"get":{"name":"x","default":"0"}}])", "1"},
        {R"([{"if":{"value1":"b","value2":"a","type":"gt","true":"yes","false":"no"}}])", "yes"},
        {R"([{"if":{"value1":"A","value2":"a","type":"eq","true":"yes","false":"no"}}])", "yes"},
        {R"([{"if":{"value1":"a","value2":"b","type":"gte","true":"yes","false":"no"}}])", "no"},
        {R"([{"switch":{"case":"B","default":"d","items":[{"case":"a","return":"1"},{"case":"b","return":"2"}]}}])",
         "2"},
        {R"([{"switch":{"case":"z","default":"d","items":[{"case":"a","return":"1"}]}}])", "d"},
        {R"([{"show":{"p":"x","q":"y"}}])", "<%SHOW(x,y)%>"},
        {R"([{"show":"x"}])", "<%SHOW()%>"},
        {R"([{"return":"r"}, null, [1.5, true]])", "rnull1.5true"},
        {R"([{"input":{"prompt":"p","default":"d"}}])", "typed"},
        {R"({})", ""},
    };
    for (const Case &c : cases) {
        // A new script and recorder for each case, so a variable set in one case cannot change the
        // result of the next.
        RecordingDialogs dialogs;
        cJSONScript script(&dialogs);
        EXPECT_EQ(script.Eval(QString::fromUtf8(c.script)), QString::fromUtf8(c.result)) << c.script;
    }

    RecordingDialogs dialogs;
    cJSONScript script(&dialogs);
    // An alert adds nothing to the result; its title and message appear as one shown dialog.
    EXPECT_EQ(script.Eval(QStringLiteral(R"([{"alert":{"message":"m","title":"t"}}])")), QString());
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("t:m")});
}

TEST(JsonScript, ParserErrorsAndFailuresReachTheCaller)
{
    RecordingDialogs dialogs;
    cJSONScript script(&dialogs);
    // Text that cannot be read is not thrown: it is shown as a dialog with the caption "Parser
    // Error" and gives an empty result.
    EXPECT_EQ(script.Eval(QStringLiteral("nonsense")), QString());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].startsWith(QStringLiteral("Parser Error:Invalid JSON")));

    // Returns the number of the vbrt::Error that Eval throws, or 0 when Eval returns normally.
    auto errorOf = [&](const char *json) {
        try {
            script.Eval(QString::fromUtf8(json));
        } catch (const vbrt::Error &e) {
            return e.number();
        }
        return 0;
    };
    // A list holding a number, a map with no known command, and set given text instead of a map
    // all raise error 424. A return given a map raises error 13.
    EXPECT_EQ(errorOf("[1]"), 424);
    EXPECT_EQ(errorOf(R"({"a":"b"})"), 424);
    EXPECT_EQ(errorOf(R"([{"set":"x"}])"), 424);
    EXPECT_EQ(errorOf(R"([{"return":{"a":"b"}}])"), 13);
}

TEST(JsonScript, NestingLimitOf41Calls)
{
    // Each list level is one ExecCommand call; the outermost list is the
    // 1st call, its text item one more.
    auto nested = [](int levels) {
        return QString(levels, QLatin1Char('[')) + QStringLiteral("\"x\"") +
               QString(levels, QLatin1Char(']'));
    };
    // Without a dialogs object; no case here reaches a dialog.
    cJSONScript script;
    // Eval walks the outer list itself; the 40 inner lists plus the text
    // make 41 calls.
    EXPECT_EQ(script.Eval(QStringLiteral("[") + nested(40) + QStringLiteral("]")), QStringLiteral("x"));
    // One level more: the limit shows up as the returned text, not as an exception.
    EXPECT_EQ(script.Eval(QStringLiteral("[") + nested(41) + QStringLiteral("]")),
              QStringLiteral("ERROR: Nesting level exceeded."));
}
