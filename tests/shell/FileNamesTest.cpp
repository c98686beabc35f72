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
        {"line\nbreak", true, "line\\x0Abreak"},                    // a control byte breaks no log line
        {"back\\slash", true, "back\\\\slash"},                     // nor is a backslash taken for an escape
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isStorableName(c.name), c.storable) << c.name.toHex().constData();
        EXPECT_EQ(escapedName(c.name), QString::fromUtf8(c.escaped)) << c.name.toHex().constData();
    }
}

} // namespace
} // namespace tvl::shell
