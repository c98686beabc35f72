/*
 * Tests for request parsing and for the replies that response builds from a parsed request. Each
 * test turns raw HTTP text into a request through the fixture's parse, which binds it to the data
 * folder and the users made in SetUp. The tests then check the path, the local file name, the
 * content type, the header map, the credentials and the JSON body. The response methods read that
 * same request to choose a status from the user's permissions. The helpers basic and post build
 * Authorization headers and POST texts, so each case differs only in the bytes under test.
 */
#include "webserver/request.h"
#include "webserver/RemoteUsers.h"
#include "webserver/response.h"

#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tvl;

namespace {

// Each test gets its own data folder and user set from SetUp, so no case sees files or users left
// by another.
class RequestTest : public ::testing::Test {
protected:
    // secret.txt sits in the data root, outside Webserver, so the path tests can show it is never
    // reached; sub and Image/a give dot-segment and picture cases real folders to resolve into.
    void SetUp() override
    {
        data = test::freshDir(QStringLiteral("data"));
        QDir(data).mkpath(QStringLiteral("Webserver/sub"));
        QDir(data).mkpath(QStringLiteral("Image/a"));
        writeFile(data + QStringLiteral("/Webserver/index.html"), "<html/>");
        writeFile(data + QStringLiteral("/secret.txt"), "secret");
        writeFile(data + QStringLiteral("/Image/123.jpg"), "jpg");

        // The three users cover the permission cases: guest can log in, boss holds "all" with a
        // password that itself contains colons, and mixer holds only "mix", which the reply tests
        // expect to be refused JSON.
        users = std::make_shared<RemoteUsers>();
        users->Add(QStringLiteral("guest"), QStringLiteral("lobby"))->addPermission(QStringLiteral("login"));
        users->Add(QStringLiteral("boss"), QStringLiteral("p:w:x"))->addPermission(QStringLiteral("all"));
        users->Add(QStringLiteral("mixer"), QStringLiteral("m"))->addPermission(QStringLiteral("mix"));
    }

    // ASSERT_TRUE inside this void helper returns only from the helper, so SetUp goes on after a
    // failed open, but the test is still marked failed.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The whole text is passed in one setRequestData call, so every case is parsed as if the
    // request arrived in a single read.
    std::unique_ptr<request> parse(const QByteArray &text)
    {
        auto r = std::make_unique<request>(data, users);
        r->setRequestData(text);
        return r;
    }

    // The credentials are encoded exactly as given, so cases can carry spaces, a missing colon or
    // non-ASCII bytes into the header.
    static QByteArray basic(const QByteArray &credentials)
    {
        return QByteArrayLiteral("Authorization: Basic ") + credentials.toBase64() + "\r\n";
    }

    // A negative length means the real body size, so post("{}") states Content-Length: 2; an
    // explicit length lets a case claim more or fewer bytes than are sent. Each extra header must
    // end in CRLF, because it goes before the empty line.
    static QByteArray post(const QByteArray &body, const QByteArray &extraHeaders = {}, qsizetype length = -1)
    {
        return QByteArrayLiteral(
                   "POST /json HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: ") +
               QByteArray::number(length < 0 ? body.size() : length) + "\r\n" + extraHeaders + "\r\n" + body;
    }

    QString data;
    std::shared_ptr<RemoteUsers> users;
};

} // namespace

// Url drops the query, while the "Url" header keeps it; the first three header keys follow the
// request line's order.
TEST_F(RequestTest, RequestLineGivesPathFileAndContentType)
{
    auto r = parse("GET /index.html?x=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r->Url(), QStringLiteral("/index.html"));
    EXPECT_EQ(r->getRequestHeader().value(QStringLiteral("Url")), QStringLiteral("/index.html?x=1"));
    EXPECT_EQ(r->getRequestHeader().Keys().mid(0, 3),
              (QStringList{QStringLiteral("Method"), QStringLiteral("Url"), QStringLiteral("Protokoll")}));
    EXPECT_EQ(r->getDateiName(), data + QStringLiteral("/Webserver/index.html"));
    EXPECT_TRUE(r->exitsFile());
    EXPECT_EQ(r->contentType(), QStringLiteral("text/html"));
    EXPECT_EQ(r->ActionName(), QStringLiteral("index.html"));
    EXPECT_FALSE(r->isApplication());

    // The root maps to the Webserver folder itself, and exitsFile is false for that folder.
    auto root = parse("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(root->contentType(), QStringLiteral("text/plain"));
    EXPECT_TRUE(root->ActionName().isEmpty());
    EXPECT_EQ(root->getDateiName(), data + QStringLiteral("/Webserver"));
    EXPECT_FALSE(root->exitsFile());

    // The extension check ignores case, as the upper-case .SHTML here shows.
    EXPECT_TRUE(parse("GET /a.SHTML HTTP/1.0\r\n\r\n")->isApplication());

    // Two parts only: no path, no file, no "Method"; header lines still read.
    auto two = parse("GET /index.html\r\nX-A: 1\r\n\r\n");
    EXPECT_TRUE(two->Url().isEmpty());
    EXPECT_TRUE(two->getDateiName().isEmpty());
    EXPECT_FALSE(two->getRequestHeader().Exists(QStringLiteral("Method")));
    EXPECT_EQ(two->getRequestHeader().value(QStringLiteral("X-A")), QStringLiteral("1"));
}

TEST_F(RequestTest, ContentTypesByExtension)
{
    // Only listed extensions map: .JPG matches in any case, but .jpeg is not listed and so falls
    // back to text/plain, like a path without an extension.
    const std::pair<const char *, const char *> table[] = {
        {"/a.html", "text/html"},        {"/a.htm", "text/html"},     {"/a.shtml", "text/html"},
        {"/a.txt", "text/plain"},        {"/a.gif", "image/gif"},     {"/a.JPG", "image/jpeg"},
        {"/a.png", "image/png"},         {"/a.jpeg", "text/plain"},   {"/a.css", "text/css"},
        {"/a.js", "text/javascript"},    {"/a.svg", "image/svg+xml"}, {"/a.ico", "image/x-icon"},
        {"/a.json", "application/json"}, {"/a.webp", "image/webp"},   {"/noext", "text/plain"},
    };
    // contentTypeForPath is static and needs no parsed request.
    for (const auto &[path, type] : table)
        EXPECT_EQ(request::contentTypeForPath(QString::fromLatin1(path)), QString::fromLatin1(type)) << path;
}

TEST_F(RequestTest, PicturesComeFromTheImageFolder)
{
    // The vimages segment is swapped for the Image folder, and the segments before it are kept:
    // /a/vimages/b.png becomes Image/a/b.png. An extension that is not a picture stays under
    // Webserver.
    auto r = parse("GET /vimages/123.jpg HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r->getDateiName(), data + QStringLiteral("/Image/123.jpg"));
    EXPECT_TRUE(r->exitsFile());
    EXPECT_EQ(parse("GET /a/vimages/b.png HTTP/1.0\r\n\r\n")->getDateiName(),
              data + QStringLiteral("/Image/a/b.png"));
    EXPECT_EQ(parse("GET /vimages/x.txt HTTP/1.0\r\n\r\n")->getDateiName(),
              data + QStringLiteral("/Webserver/vimages/x.txt"));
}

TEST_F(RequestTest, PathsNeverLeaveTheirFolder)
{
    struct Case {
        const char *target;
        const char *localPath;
    };
    // A null localPath means a refused path: an empty file name and no file. Encoded dots, encoded
    // slashes and backslashes, NUL bytes and any climb out of the folder are refused. Dot segments
    // that stay inside are resolved, percent-escapes are decoded (%69 becomes i) and UTF-8 is
    // decoded, while a doubled leading slash stays under Webserver.
    const Case cases[] = {
        {"/../secret.txt", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/%2E%2E%2Fsecret.txt", nullptr},
        {"/sub/../../secret.txt", nullptr},
        {"/..%5csecret.txt", nullptr},
        {"/vimages/../../secret.txt", nullptr},
        {"/vimages/..%2f..%2fsecret.jpg", nullptr},
        {"/index.html%00.png", nullptr},
        {"/sub/../index.html", "/Webserver/index.html"},
        {"/./sub/./x.html", "/Webserver/sub/x.html"},
        {"/%69ndex.html", "/Webserver/index.html"},
        {"//etc/passwd", "/Webserver/etc/passwd"},
        {"/caf%C3%A9.html", "/Webserver/café.html"},
    };
    for (const Case &c : cases) {
        auto r = parse(QByteArray("GET ") + c.target + " HTTP/1.0\r\n\r\n");
        if (c.localPath)
            EXPECT_EQ(r->getDateiName(), data + QString::fromUtf8(c.localPath)) << c.target;
        else {
            EXPECT_TRUE(r->getDateiName().isEmpty()) << c.target;
            EXPECT_FALSE(r->exitsFile()) << c.target;
        }
    }
    // A refused path gets the not-found reply.
    auto r = parse(QByteArray("GET /../secret.txt HTTP/1.0\r\n") + basic("guest:lobby") + "\r\n");
    EXPECT_TRUE(response().responseNotFound(*r).startsWith("HTTP/1.0 404 Not Found\n"));
}

TEST_F(RequestTest, HeaderNamesIgnoreCaseAndTheFirstCounts)
{
    // Header names match in any case and the first occurrence wins. Outer spaces are trimmed and
    // inner ones kept ("  a b  " becomes "a b"), and a "method" line cannot override the request
    // line. Of the two Authorization headers, the first picks the user.
    auto r = parse(QByteArray("GET / HTTP/1.0\r\n") + basic("guest:lobby") + basic("boss:p:w:x") +
                   "x-one:  a b  \r\nX-ONE: second\r\nmethod: PUT\r\n\r\n");
    EXPECT_EQ(r->getRequestHeader().value(QStringLiteral("X-One")), QStringLiteral("a b"));
    EXPECT_EQ(r->getRequestHeader().value(QStringLiteral("Method")), QStringLiteral("GET"));
    EXPECT_EQ(r->CurrentRemoteUser->userName, QStringLiteral("guest"));

    // A lower-case content-length counts as "Content-Length".
    auto p = parse("POST /json HTTP/1.0\r\ncontent-type: application/json\r\ncontent-length: 20\r\n\r\n"
                   "{\"command\":\"status\"}");
    EXPECT_EQ(p->getJsonKey(QStringLiteral("command")), QStringLiteral("status"));
}

TEST_F(RequestTest, BasicCredentialsFindTheUser)
{
    struct Case {
        QByteArray header;
        const char *name;
        const char *password;
        bool login;
    };
    // User names are trimmed, and the password is split at the first colon only. A wrong password
    // keeps the name and password but grants no login, and a Digest header is decoded the same way
    // as Basic. Missing, invalid or colon-free credentials leave the user anonymous, and an
    // unknown UTF-8 name is decoded but cannot log in.
    const Case cases[] = {
        {basic("guest:lobby"), "guest", "lobby", true},
        {basic(" guest :lobby"), "guest", "lobby", true},
        {basic("boss:p:w:x"), "boss", "p:w:x", true}, // the password keeps its ":"
        {basic("guest:wrong"), "guest", "wrong", false},
        {basic("nobody"), "", "", false}, // no ":": anonymous
        {"Authorization: Digest " + QByteArray("guest:lobby").toBase64() + "\r\n", "guest", "lobby", true},
        {"Authorization: Basic\r\n", "", "", false},
        {"Authorization: Basic !!!!\r\n", "", "", false},
        {basic("gu\xC3\xA9st:pw"), "gu\xC3\xA9st", "pw", false},
    };
    for (const Case &c : cases) {
        auto r = parse("GET / HTTP/1.0\r\n" + c.header + "\r\n");
        EXPECT_EQ(r->CurrentRemoteUser->userName, QString::fromUtf8(c.name)) << c.header.toStdString();
        EXPECT_EQ(r->CurrentRemoteUser->userPasswort, QString::fromUtf8(c.password))
            << c.header.toStdString();
        EXPECT_EQ(r->CurrentRemoteUser->hasPermission(QStringLiteral("login")), c.login)
            << c.header.toStdString();
    }
}

TEST_F(RequestTest, JsonBodyIsParsedAsJson)
{
    struct Case {
        QByteArray body;
        QStringList pairs;
    };
    const Case cases[] = {
        {R"({"command":"status"})", {"command=status"}},
        {R"({"command": "status"})", {"command=status"}},
        {R"({"a":"1", "b":"2"})", {"a=1", "b=2"}},
        {R"({"param":"x,y\":z","fid":"\u00e9"})", {"param=x,y\":z", "fid=é"}},
        {R"({"a":"1","a":"2","b":"3"})", {"a=1"}},
        {R"({"n":5,"t":true,"z":null,"o":{"x":"y"},"s":"ok"})", {"s=ok"}},
        {R"({})", {}},
        {R"([1,2])", {}},
        {"garbage\x01\xff", {}},
        {QByteArray(100000, '{'), {}},
    };
    for (const Case &c : cases) {
        auto r = parse(post(c.body));
        QStringList pairs;
        for (const auto &[k, v] : r->getJsonMap())
            pairs << k + QLatin1Char('=') + v;
        EXPECT_EQ(pairs, c.pairs) << c.body.left(60).toStdString();
        // isJson is true exactly when at least one pair was read.
        EXPECT_EQ(r->isJson(), !c.pairs.isEmpty());
        // The content type follows the Content-Type header, whether or not the body parsed.
        EXPECT_EQ(r->contentType(), QStringLiteral("application/json"));
    }
    auto r = parse(post(R"({"command":"status"})"));
    // A missing key reads as the text "null", not as an empty string.
    EXPECT_EQ(r->getJsonKey(QStringLiteral("param")), QStringLiteral("null"));
    EXPECT_EQ(r->getPostData(), QByteArray(R"({"command":"status"})"));

    // A GET with a JSON content type is JSON-typed without pairs.
    auto get = parse("GET /x.html HTTP/1.0\r\nContent-Type: application/json\r\n\r\n");
    EXPECT_EQ(get->contentType(), QStringLiteral("application/json"));
    EXPECT_FALSE(get->isJson());
}

TEST_F(RequestTest, BodyIsWhatFollowsTheEmptyLineCutToContentLength)
{
    const QByteArray body = R"({"command":"status"})";
    struct Case {
        QByteArray text;
        QByteArray postData;
    };
    // The body starts after the first empty line and is cut to Content-Length: with a length of 10
    // it is the first ten bytes, {"command". A claimed 500 keeps the 20 bytes that arrived. A
    // length that is zero, negative, missing or not a number gives no body, and so does a missing
    // empty line or a GET.
    const Case cases[] = {
        {post(body), body},
        {post(body + "TRAILING", {}, body.size()), body}, // longer than Content-Length
        {post(body, {}, 500), body},                      // shorter: taken as it arrived
        {post(body, {}, 10), R"({"command")"},
        {post(body, {}, 0), {}},
        {"POST /json HTTP/1.0\r\nContent-Length: -5\r\n\r\n" + body, {}},
        {"POST /json HTTP/1.0\r\nContent-Type: application/json\r\n\r\n" + body, {}}, // no length
        {"POST /json HTTP/1.0\r\nContent-Length: 4x\r\n\r\n  ab  ", {}}, // not a number: no length
        {"POST /json HTTP/1.0\r\nContent-Length: 20\r\n" + body, {}},    // no empty line
        {"GET /json HTTP/1.0\r\nContent-Length: 20\r\n\r\n" + body, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text)->getPostData(), c.postData) << c.text.toStdString();
}

TEST_F(RequestTest, MalformedRequestsGetADefinedReply)
{
    // The 2 MiB header value is read whole, as shown after the loop.
    const QByteArray header2mb =
        "GET /index.html HTTP/1.0\r\nX-Big: " + QByteArray(2 * 1024 * 1024, 'a') + "\r\n\r\n";
    // The fixed pattern keeps the garbage input the same on every run, so a failure can be
    // reproduced.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) & 0xFF);
    const QByteArray inputs[] = {
        "",
        "\r\n\r\n",
        "GET",
        "GET /index.html HTTP/1.0",
        garbage,
        header2mb,
        QByteArrayLiteral("GET /\0/index.html HTTP/1.0\r\n\r\n"),
        "GET C:\\Windows\\win.ini HTTP/1.0\r\n\r\n",
        "GET /index.html HTTP/1.0\r\nAuthorization: Basic " + QByteArray(100000, '=') + "\r\n\r\n",
    };
    response reply;
    for (const QByteArray &input : inputs) {
        auto r = parse(input);
        // Every input must still give a reply whose first line starts with the HTTP/1.0 status
        // prefix, whichever of the two replies is chosen.
        const QByteArray text =
            r->exitsFile() ? reply.responseOK(r->contentType(), "x", *r) : reply.responseNotFound(*r);
        EXPECT_TRUE(text.startsWith("HTTP/1.0 ")) << input.left(40).toStdString();
    }
    // Without credentials a request is refused with the challenge.
    EXPECT_TRUE(reply.responseNotFound(*parse(garbage)).startsWith("HTTP/1.0 401 Unauthorized\n"));
    auto big = parse(header2mb);
    EXPECT_EQ(big->getRequestHeader().value(QStringLiteral("X-Big")).size(), 2 * 1024 * 1024);
    // A Windows-style path is not treated as absolute and stays under Webserver.
    EXPECT_TRUE(parse("GET C:\\Windows\\win.ini HTTP/1.0\r\n\r\n")
                    ->getDateiName()
                    .startsWith(data + QStringLiteral("/Webserver/")));
}

TEST_F(RequestTest, RepliesByPermission)
{
    response reply;
    auto anonymous = parse("GET /index.html HTTP/1.0\r\n\r\n");
    // A refusal carries a page that asks for the login again.
    const auto refusal = [](const QByteArray &reply, const QByteArray &head, const QByteArray &heading) {
        const qsizetype end = reply.indexOf("\n\n");
        const QByteArray body = reply.mid(end + 2);
        EXPECT_EQ(reply.left(end + 2), head + "Content-Length: " + QByteArray::number(body.size()) +
                                           "\nContent-Type: text/html\n\n");
        EXPECT_TRUE(body.contains("<h1>" + heading + "</h1>")) << body.toStdString();
        EXPECT_TRUE(body.contains("type=\"password\"")) << body.toStdString();
        EXPECT_FALSE(body.contains("<html/>")) << body.toStdString();
    };
    // responseOK puts a Server line after the challenge, and responseNotFound does not.
    const QByteArray challenge("HTTP/1.0 401 Unauthorized\nWWW-Authenticate: Basic realm = \"Tavolier\"\n");
    refusal(reply.responseOK(QStringLiteral("text/html"), "<html/>", *anonymous),
            challenge + "Server: Tavolier\n", "401 Unauthorized");
    refusal(reply.responseNotFound(*anonymous), challenge, "401 Unauthorized");

    // Pictures go to anyone; a missing picture does not.
    auto picture = parse("GET /vimages/123.jpg HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.responseOK(picture->contentType(), "jpg", *picture).startsWith("HTTP/1.0 200 OK\n"));
    EXPECT_TRUE(reply.responseNotFound(*picture).startsWith("HTTP/1.0 401"));
    auto svg = parse("GET /a.svg HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(reply.responseOK(svg->contentType(), "<svg/>", *svg).startsWith("HTTP/1.0 401"));

    // A known name with a wrong password gets 403 rather than the 401 challenge.
    auto wrong = parse("GET / HTTP/1.0\r\n" + RequestTest::basic("guest:nope") + "\r\n");
    refusal(reply.responseOK(QStringLiteral("text/html"), "x", *wrong),
            "HTTP/1.0 403 Forbidden\nServer: Tavolier\n", "403 Forbidden");
    // Without a matching permission, mixer is refused JSON with 403.
    auto mixer = parse("GET / HTTP/1.0\r\n" + RequestTest::basic("mixer:m") + "\r\n");
    EXPECT_TRUE(
        reply.responseOK(QStringLiteral("application/json"), "{}", *mixer).startsWith("HTTP/1.0 403"));

    // Content-Length counts bytes: {"a":"ä"} is 9 characters but 10 bytes, because ä takes two in
    // UTF-8.
    auto boss = parse(post(R"({"command":"status"})", RequestTest::basic("boss:p:w:x")));
    EXPECT_EQ(
        reply.responseOK(QStringLiteral("application/json"), "{\"a\":\"\xC3\xA4\"}", *boss),
        QByteArray("HTTP/1.0 200 OK\nServer: Tavolier\nContent-Length: 10\nContent-Type: application/json\n\n"
                   "{\"a\":\"\xC3\xA4\"}"));
    EXPECT_EQ(
        reply.responseOK(QStringLiteral("text/plain"), "", *boss),
        QByteArray("HTTP/1.0 200 OK\nServer: Tavolier\nContent-Length: 0\nContent-Type: text/plain\n\n"));
    // The 404 body <h1>Not Found</h1> is 4 + 9 + 5 = 18 bytes, and the 404 head has no Server
    // line.
    EXPECT_EQ(
        reply.responseNotFound(*boss),
        QByteArray(
            "HTTP/1.0 404 Not Found\nContent-Length: 18\nContent-Type: text/html\n\n<h1>Not Found</h1>"));

    // No free slot: a page that says so and loads again by itself.
    const QByteArray busy = response::responseBusy();
    const qsizetype end = busy.indexOf("\n\n");
    EXPECT_EQ(busy.left(end + 2), "HTTP/1.0 503 Service Unavailable\nServer: Tavolier\nRetry-After: 5\n"
                                  "Content-Length: " +
                                      QByteArray::number(busy.size() - end - 2) +
                                      "\nContent-Type: text/html; charset=utf-8\n\n");
    EXPECT_TRUE(busy.contains("keine Verbindung"));
    EXPECT_TRUE(busy.contains("<meta http-equiv=\"refresh\" content=\"5\">"));
}
