/*
 * Checks the CGI pair texts: building name=value lists that end in "$$$$", reading them or the
 * query of an HTTP request line back by name, the cap on the number of pairs, and the password
 * scrambling whose key comes from the CGI.ScrambleKey setting.
 */
#include "webserver/CGI.h"

#include "foundation/GlobalValues.h"
#include "tests/support/DataFolderFixture.h"

#include <gtest/gtest.h>

using tvl::CGI;

TEST(Cgi, BuildsAndParsesPairTexts)
{
    CGI out;
    // With no pairs the text is only the end mark.
    EXPECT_EQ(out.SendDataMake(), QStringLiteral("$$$$"));
    out.SendDataAdd(QStringLiteral("a"), QStringLiteral("1&2"));
    out.SendDataAdd(QStringLiteral("b"), QStringLiteral("x"));
    // An "&" in a value is written as "%" and its decimal code 38, so "1&2" becomes "1%382"; pairs
    // are joined by "&".
    EXPECT_EQ(out.SendDataMake(), QStringLiteral("a=1%382&b=x$$$$"));
    EXPECT_EQ(out.GetAddCount(), 2);

    CGI in;
    EXPECT_EQ(in.ElemCount(), 0);
    // The built text read back gives both pairs with the value decoded again; isHttp stays false
    // since it is no request line.
    in.CgiSetData(out.SendDataMake());
    EXPECT_FALSE(in.isHttp());
    EXPECT_EQ(in.ElemCount(), 2);
    // Names match regardless of case; AllElem puts "<CGISPLIT>" before each value found, and an
    // unknown name gives an empty text.
    EXPECT_EQ(in.Elem(QStringLiteral("A")), QStringLiteral("1&2"));
    EXPECT_EQ(in.AllElem(QStringLiteral("b")), QStringLiteral("<CGISPLIT>x"));
    EXPECT_TRUE(in.Elem(QStringLiteral("zz")).isEmpty());

    // A repeated name is collected twice, and in "a=2=3" the text after the second "=" is dropped.
    in.CgiSetData(QStringLiteral("a=1&a=2=3$$$$"));
    EXPECT_EQ(in.AllElem(QStringLiteral("a")), QStringLiteral("<CGISPLIT>1<CGISPLIT>2"));
}

TEST(Cgi, ParsesTheQueryOfARequestLine)
{
    CGI in;
    // The first pair is found as "?a", and the last value keeps the blank before "HTTP/1.0".
    in.CgiSetData(QStringLiteral("GET /x?a=1&b=2 HTTP/1.0"));
    EXPECT_TRUE(in.isHttp());
    EXPECT_EQ(in.ElemCount(), 2);
    EXPECT_EQ(in.Elem(QStringLiteral("?a")), QStringLiteral("1"));
    EXPECT_EQ(in.Elem(QStringLiteral("b")), QStringLiteral("2 "));

    // No "?": the list keeps what it had.
    in.CgiSetData(QStringLiteral("GET /x HTTP/1.0"));
    EXPECT_EQ(in.ElemCount(), 2);

    // A piece without "=" between two pairs does not hide the last pair.
    in.CgiSetData(QStringLiteral("a=1&junk&c=3$$$$"));
    // The piece without "=" is not counted, so two pairs remain and "c" is still found.
    EXPECT_EQ(in.ElemCount(), 2);
    EXPECT_EQ(in.Elem(QStringLiteral("c")), QStringLiteral("3"));
}

TEST(Cgi, MorePairsThanTheCountHoldsAreLeftOut)
{
    // The pair count is a 16-bit number: pairs beyond 32767 are not taken in.
    QString text;
    // 32770 pairs, three more than a signed 16-bit count holds; those last three are dropped.
    for (int i = 0; i < 32770; ++i)
        text += QStringLiteral("k%1=%1&").arg(i);
    CGI in;
    in.CgiSetData(text + QStringLiteral("$$$$"));
    EXPECT_EQ(in.ElemCount(), 32767);
    EXPECT_EQ(in.Elem(QStringLiteral("k32766")), QStringLiteral("32766"));
    EXPECT_TRUE(in.Elem(QStringLiteral("k32767")).isEmpty());
}

TEST(Cgi, ScramblesPasswords)
{
    const CGI cgi;
    // A one-character text scrambles to nothing.
    EXPECT_TRUE(cgi.PwdEncode(QStringLiteral("x")).isEmpty());
    // Texts that are no valid scramble come back unchanged from PwdDecode.
    EXPECT_EQ(cgi.PwdDecode(QStringLiteral("12%34")), QStringLiteral("12%34"));
    EXPECT_EQ(cgi.PwdDecode(QStringLiteral("zz%zz%")), QStringLiteral("zz%zz%"));
    EXPECT_EQ(CGI::TextChecksum(QStringLiteral("abc")), QStringLiteral("590"));

    for (const QString &text : {QStringLiteral("ab"), QStringLiteral("geheim"), QStringLiteral("Grüße%&=: 1"),
                                QString(200, QLatin1Char('z'))}) {
        const QString scrambled = cgi.PwdEncode(text);
        // Each scramble ends with "%", and both pairs of calls give back the original, the PS pair
        // twenty times over.
        EXPECT_TRUE(scrambled.endsWith(QLatin1Char('%')));
        EXPECT_EQ(cgi.PwdDecode(scrambled), text);
        for (int round = 0; round < 20; ++round)
            EXPECT_EQ(cgi.PwdDecodePS(cgi.PwdEncodePS(text)), text);
    }

    // The first number: 'a' (97) + key codes 1 and 11 ('r' 114, 'u' 117) = 328.
    EXPECT_TRUE(cgi.PwdEncode(QStringLiteral("ab")).startsWith(QStringLiteral("148%")));

    // A changed number breaks the checksum.
    QStringList numbers = cgi.PwdEncodePS(QStringLiteral("secret")).split(QLatin1Char('%'));
    // The PS numbers are hexadecimal: the first is raised by one and written back in upper case.
    numbers[0] = QString::number(numbers[0].toInt(nullptr, 16) + 1, 16).toUpper();
    EXPECT_EQ(cgi.PwdDecodePS(numbers.join(QLatin1Char('%'))), QStringLiteral("error"));
    EXPECT_EQ(cgi.PwdDecodePS(QStringLiteral("nonsense")), QStringLiteral("error"));
}

class CgiSetting : public tvl::test::DataFolderTest {};

TEST_F(CgiSetting, KeyComesFromTheSetting)
{
    // Without the setting the key is the former built-in text.
    tvl::GlobalValues settings;
    // Without CGI.ScrambleKey in the Global section the setting returns DefaultScrambleKey.
    EXPECT_EQ(CGI::ScrambleKeySetting(settings), CGI::DefaultScrambleKey());
    const CGI standard(CGI::ScrambleKeySetting(settings));
    // The first number is 328 written in hexadecimal.
    EXPECT_EQ(standard.PwdEncode(QStringLiteral("ab")), QStringLiteral("148%13B%"));

    settings.WriteKeyValue(QStringLiteral("Global"), QStringLiteral("CGI.ScrambleKey"),
                           QStringLiteral("another key"));
    // The key written through one GlobalValues is read back through a fresh one.
    tvl::GlobalValues reread;
    EXPECT_EQ(CGI::ScrambleKeySetting(reread), QStringLiteral("another key"));
    const CGI other(CGI::ScrambleKeySetting(reread));
    const QString text = QStringLiteral("password");
    // A different key scrambles differently, decodes its own output, and the standard key cannot
    // decode it.
    EXPECT_NE(other.PwdEncode(text), standard.PwdEncode(text));
    EXPECT_EQ(other.PwdDecode(other.PwdEncode(text)), text);
    EXPECT_NE(standard.PwdDecode(other.PwdEncode(text)), text);
}
