// Names as the file system gives them: which can be held as text, and how
// the others are shown so that a person can still find the file.
#include "platform/shell/FileNames.h"

#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

TEST(FileNamesTest, StorableNamesAndTheirEscapedForms)
{
    struct Case {
        QByteArray name;
        bool storable;
        const char *escaped; // UTF-8
    };
    const Case cases[] = {
        {"plain.mp3", true, "plain.mp3"},
        {"Caf\xc3\xa9 \xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f \xf0\x9f\x98\x80.mp3", true,
         "Caf\xc3\xa9 \xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f \xf0\x9f\x98\x80.mp3"},
        {"bad\xffname.mp3", false, "bad\\xFFname.mp3"},
        {"latin\xe9.mp3", false, "latin\\xE9.mp3"},                 // Windows-1252 é
        {"cut\xe2\x82.mp3", false, "cut\\xE2\\x82.mp3"},            // a sequence cut short
        {"over\xc0\xaf.mp3", false, "over\\xC0\\xAF.mp3"},          // an overlong "/"
        {"half\xed\xa0\x80.mp3", false, "half\\xED\\xA0\\x80.mp3"}, // a surrogate
        {"big\xf4\x90\x80\x80", false, "big\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"line\nbreak", true, "line\\nbreak"},                      // a control byte breaks no log line
        {"cr\r tab\t bell\x07 del\x7f", true, "cr\\r tab\\t bell\\x07 del\\x7F"},
        {"next\xc2\x85line", true, "next\\u0085line"}, // a control character above 0x80
        {"back\\slash", true, "back\\\\slash"},        // nor is a backslash taken for an escape
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isStorableName(c.name), c.storable) << c.name.toHex().constData();
        EXPECT_EQ(escapedName(c.name), QString::fromUtf8(c.escaped)) << c.name.toHex().constData();
    }
}

// Texts for log lines and file names: left as they are unless they hold a
// control character; then every control character and backslash is escaped,
// so one entry stays one line and reads back unambiguously.
TEST(FileNamesTest, TextsWithControlCharactersAreEscaped)
{
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("D:\\Musik\\Grüße €.mp3"), QStringLiteral("D:\\Musik\\Grüße €.mp3")},
        {QStringLiteral("Песня 😀"), QStringLiteral("Песня 😀")},
        {QStringLiteral("Morning\r\nMix"), QStringLiteral("Morning\\r\\nMix")},
        {QStringLiteral("a\\b\x01"
                        "c"),
         QStringLiteral("a\\\\b\\x01c")},
        {QStringLiteral("tab\tend"), QStringLiteral("tab\\tend")},
        {QString::fromUtf16(u"para\u2029line\u2028next\u0085"),
         QStringLiteral("para\\u2029line\\u2028next\\u0085")},
        {QStringLiteral("lone ") + QChar(0xD800) + u'x', QStringLiteral("lone \\uD800x")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapedText(c.text), c.shown) << c.text.toStdString();
    // The same text as bytes gives the same escapes.
    EXPECT_EQ(escapedName(QByteArray("Morning\r\nMix")), escapedText(QStringLiteral("Morning\r\nMix")));
}

} // namespace
} // namespace tvl::shell
