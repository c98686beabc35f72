// What a skin costs a program: shapes drawn only where they show, skins too
// costly to read refused at once with the reason, pictures refused with the
// real reason, one reading of a file per program (and one log line for a file
// that cannot be read), and the hue turned quickly and right.
#include "platform/skin/Skin.h"
#include "platform/skin/SkinDocument.h"
#include "tests/skin/SkinTestFiles.h"
#include "tests/support/HostileSkin.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WarningLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace tvl::skin;
using tvl::test::minimalSkin;
using tvl::test::writeFile;

namespace {

QByteArray skinWithPictures(const QByteArray &pictures)
{
    return minimalSkin(R"([{ "name": "A" }])", R"("pictures": )" + pictures + ",");
}

// The message a skin is refused with; empty when it is read.
QString refusal(const QString &path)
{
    try {
        SkinDocument::load(path);
        return {};
    } catch (const Error &error) {
        return error.message();
    }
}

// The largest difference of one channel between two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = x.size() == y.size() ? 0 : 255;
    for (int row = 0; row < x.height() && largest < 255; ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

} // namespace

TEST(SkinShapes, ShapesReachingFarBeyondTheirPictureDrawAsTheyShowInIt)
{
    // Each shape drawn by the skin beside the same shape drawn straight onto
    // a picture of the same size: what shows is the same, however far the
    // shape reaches beyond the picture.
    const struct {
        const char *label;
        QByteArray shape;
        std::function<void(QPainter &)> draw;
    } cases[] = {
        {"polygon through the picture",
         R"({ "shape": "polygon", "points": [-32767, -30000, 60, 20, 32767, 32767, 10, 50, -500, 32767],
              "fill": "#d04020", "stroke": "#20a0f0", "width": 5 })",
         [](QPainter &p) {
             p.drawPolygon(QPolygonF({{-32767, -30000}, {60, 20}, {32767, 32767}, {10, 50}, {-500, 32767}}));
         }},
        {"self-crossing polygon",
         R"({ "shape": "polygon", "points": [-1000, 10, 1000, 50, 1000, 10, -1000, 50, 30, -900, 34, 900],
              "fill": "#80d04020" })",
         [](QPainter &p) {
             p.drawPolygon(
                 QPolygonF({{-1000, 10}, {1000, 50}, {1000, 10}, {-1000, 50}, {30, -900}, {34, 900}}));
         }},
        {"line in and out with round caps",
         R"({ "shape": "line", "points": [-32767, 5, 30, 40, 32767, 9, 40, 60],
              "stroke": "#20a0f0", "width": 7, "cap": "round" })",
         [](QPainter &p) {
             p.drawPolyline(QPolygonF({{-32767, 5}, {30, 40}, {32767, 9}, {40, 60}}));
         }},
        {"ellipse around the picture",
         R"({ "shape": "ellipse", "rect": [-20000, -100, 20060, 200], "fill": "#40c080",
              "stroke": "#202020", "width": 3 })",
         [](QPainter &p) { p.drawEllipse(QRect(-20000, -100, 20060, 200)); }},
        {"rounded rectangle larger than the picture",
         R"({ "shape": "rect", "rect": [-30, 12, 32767, 40], "radius": 18, "fill": "#4060c0",
              "stroke": "#f0f0f0", "width": 2 })",
         [](QPainter &p) { p.drawRoundedRect(QRect(-30, 12, 32767, 40), 18, 18); }},
        {"arc of a circle larger than the picture",
         R"({ "shape": "arc", "rect": [-200, -20, 300, 300], "start": 20, "span": 200,
              "stroke": "#f0a020", "width": 4, "cap": "round" })",
         [](QPainter &p) { p.drawArc(QRect(-200, -20, 300, 300), 20 * 16, 200 * 16); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = writeFile(tvl::test::freshDir(), QStringLiteral("s.skn"),
                                       skinWithPictures(R"([{ "name": "p", "width": 64, "height": 64,
                                           "background": "#ffffff", "shapes": [ )" +
                                                        c.shape + " ] }]"));
        const SkinDocument doc = SkinDocument::load(path);
        QImage want(64, 64, QImage::Format_ARGB32_Premultiplied);
        want.fill(Qt::white);
        {
            const QJsonObject shape = QJsonDocument::fromJson(c.shape).object();
            QPainter painter(&want);
            painter.setRenderHint(QPainter::Antialiasing);
            QPen pen(Qt::NoPen);
            if (shape.contains("stroke")) {
                pen = QPen(QColor::fromString(shape.value("stroke").toString()));
                pen.setWidthF(shape.value("width").toInt());
                pen.setCapStyle(shape.value("cap").toString() == "round" ? Qt::RoundCap : Qt::FlatCap);
                pen.setJoinStyle(Qt::RoundJoin);
            }
            painter.setPen(pen);
            painter.setBrush(shape.contains("fill")
                                 ? QBrush(QColor::fromString(shape.value("fill").toString()))
                                 : QBrush(Qt::NoBrush));
            c.draw(painter);
        }
        // Edge pixels may differ a little where curves are flattened apart.
        EXPECT_LE(largestDifference(doc.pictures.Item(0).Image(), want), 64);
    }
}

TEST(SkinShapes, ASkinTooCostlyToReadIsRefusedAtOnceWithTheReason)
{
    // Each is refused while it is read (a program then stands on its
    // built-in skin at once): the file names the place and the bound.
    // A star of 1,000 points on a circle, each joined to one a third of the
    // way round: hundreds of edges cross every row of the picture.
    QByteArray star;
    for (int i = 0; i < 1000; ++i) {
        const double angle = 2 * M_PI * (i * 337 % 1000) / 1000;
        star += QByteArray(i ? ", " : "") + QByteArray::number(qRound(500 + 490 * std::cos(angle))) + ", " +
                QByteArray::number(qRound(500 + 490 * std::sin(angle)));
    }
    QByteArray objects;
    for (int i = 0; i < 200; ++i)
        objects += QByteArray(i ? ", " : "") + R"({ "name": "t)" + QByteArray::number(i) +
                   R"(", "kind": "label", "rect": [0, 0, 1, 1] })";
    const struct {
        const char *label;
        QByteArray content;
        const char *place;
        const char *reason;
    } cases[] = {
        {"a thousand points zigzagging across a large picture",
         tvl::test::defaultSkinWith(tvl::test::zigzagPicture()), R"(pictures[3] "zigzag" / shapes[0])",
         "too much to draw"},
        {"a star whose edges all cross one another",
         skinWithPictures(R"([{ "name": "p", "width": 1000, "height": 1000, "shapes": [
             { "shape": "rect", "rect": [0, 0, 1000, 1000], "fill": "#ffffff" },
             { "shape": "polygon", "points": [ )" +
                          star + R"( ], "fill": "#ff0000" } ] }])"),
         R"(pictures[0] "p" / shapes[1])", "too much to draw"},
        {"pictures larger than a skin's pictures may be together",
         skinWithPictures(R"([{ "name": "a", "width": 4000, "height": 4000, "shapes": [] },
                              { "name": "b", "width": 4000, "height": 200, "shapes": [] }])"),
         R"(pictures[1] "b")", "4096 × 4096 pixels"},
        {"a form of more objects than a skin may have",
         minimalSkin(R"([{ "name": "A", "objects": [ { "name": "box", "kind": "panel", "rect": [0, 0, 9, 9],
             "objects": [ )" +
                     objects + " ] } ] }]"),
         R"(forms[0] "A" / objects[0] "box" / objects[127])", "128 in a form"},
        {"style texts longer than a skin's may be",
         minimalSkin(R"([{ "name": "A", "styleSheet": ")" + QByteArray(40000, ' ') + R"(" },
                        { "name": "B", "styleSheet": ")" +
                     QByteArray(40000, ' ') + R"(" }])"),
         R"(forms[1] "B")", "65536 characters"},
        {"more forms than a skin may have",
         minimalSkin("[" + QByteArray("{ \"name\": \"A\" }, ").repeated(300) + R"({ "name": "Z" }])"), "",
         "more forms than a skin may have (256)"},
        {"a skin file larger than a skin file may be",
         minimalSkin(R"([{ "name": "A", "text": ")" + QByteArray(3 << 20, 'x') + R"(" }])"), "", "2 MB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = writeFile(tvl::test::freshDir(), QStringLiteral("s.skn"), c.content);
        const QString why = refusal(path);
        EXPECT_TRUE(why.contains(path)) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.place))) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
    }
    // Within the bound, a shape filling its large picture is drawn.
    const QString path =
        writeFile(tvl::test::freshDir(), QStringLiteral("s.skn"),
                  skinWithPictures(R"([{ "name": "p", "width": 2000, "height": 2000, "shapes": [
            { "shape": "ellipse", "rect": [0, 0, 2000, 2000], "fill": "#ff0000" } ] }])"));
    const SkinDocument doc = SkinDocument::load(path);
    EXPECT_EQ(doc.pictures.Item(0).Image().pixelColor(1000, 1000), QColor(255, 0, 0));
    EXPECT_EQ(doc.pictures.Item(0).Image().pixelColor(100, 100).alpha(), 0);
}

TEST(SkinPictureFiles, ARefusedPictureSaysWhy)
{
    const QString dir = tvl::test::freshDir();
    // A picture whose header tells 20000 × 20000 pixels; no pixel data follows.
    QByteArray header = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
    const QByteArray ihdr = QByteArray::fromHex("00004e2000004e200806000000");
    header += ihdr;
    quint32 crc = 0xffffffffu; // over the chunk's type and data
    for (const char byte : QByteArray("IHDR") + ihdr) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    for (int shift = 24; shift >= 0; shift -= 8)
        header += char((crc >> shift) & 0xff);
    header += QByteArray::fromHex("0000000049444154"
                                  "35af061e"
                                  "0000000049454e44"
                                  "ae426082"); // IDAT, IEND
    writeFile(dir, QStringLiteral("huge.png"), header);
    writeFile(dir, QStringLiteral("empty.png"), {});
    writeFile(dir, QStringLiteral("text.png"), "not a picture at all");
    QDir(dir).mkdir(QStringLiteral("folder.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(dir).filePath(QStringLiteral("pipe.png"))).constData(), 0600),
              0);
    const struct {
        const char *file;
        const char *reason;
    } cases[] = {
        {"missing.png", "nicht vorhanden"},
        {"folder.png", "ein Ordner"},
        {"pipe.png", "eine Pipe"},
        {"empty.png", "empty"},
        {"huge.png", "20000 × 20000 pixels"},
        {"text.png", "nsupported image format"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString picture = QDir(dir).filePath(QString::fromUtf8(c.file));
        const QString why = refusal(
            writeFile(dir, QStringLiteral("s.skn"),
                      skinWithPictures(R"([{ "name": "p", "file": ")" + QByteArray(c.file) + R"(" }])")));
        EXPECT_TRUE(why.contains(picture)) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
        // A program replacing a picture by the file hears the same reason.
        try {
            SkinPicture(QStringLiteral("p"), QImage()).LoadFromFile(picture);
            ADD_FAILURE() << "the picture was taken";
        } catch (const Error &error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.reason)))
                << error.message().toStdString();
        }
    }
}

// AddressSanitizer keeps freed memory back from the system and adds its
// own: resident memory tells nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

TEST(SkinStylePictures, ALargePictureEveryButtonDrawsIsHeldOnce)
{
    if (!kResidentMemoryTells)
        GTEST_SKIP() << "resident memory tells nothing under AddressSanitizer";
    // A picture within the skin's pixels, stretched as the border of every
    // button: Qt took it anew (decoded, and kept) for each button and state.
    const QString dir = tvl::test::freshDir();
    QImage picture(4096, 4000, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 160));
    ASSERT_TRUE(picture.save(QDir(dir).filePath(QStringLiteral("big.png"))));
    const QString path = writeFile(
        dir, QStringLiteral("s.skn"),
        minimalSkin(
            R"([{ "name": "A" }])",
            R"("styleSheet": "QPushButton { border-image: url(big.png) 0 0 0 0 stretch stretch; }",)"));
    Skin skin;
    ASSERT_TRUE(skin.LoadSkin(path)) << skin.LastError().toStdString();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    for (int i = 0; i < 12; ++i)
        layout->addWidget(new QPushButton(QString::number(i)));
    window.resize(300, 600);
    const qint64 before = residentBytes();
    skin.ApplySkin(&window);
    window.grab();
    const qint64 grown = residentBytes() - before;
    // The picture once (64 MB decoded), and what drawing adds: far below
    // one copy per button.
    const qint64 once = qint64(picture.width()) * picture.height() * 4;
    EXPECT_LT(grown, 3 * once) << grown / (1 << 20) << " MB";
}

TEST(SkinFiles, AFileIsReadOncePerProgramAndAFailureLoggedOnce)
{
    const QString dir = tvl::test::freshDir();
    const auto skinOfColour = [](const char *colour) {
        return skinWithPictures(R"([{ "name": "p", "width": 8, "height": 8, "shapes": [], "background": ")" +
                                QByteArray(colour) + R"(" }])");
    };
    const QString path = writeFile(dir, QStringLiteral("s.skn"), skinOfColour("#102030"));
    // Windows of one program loading the same file share one reading.
    Skin window, panel;
    ASSERT_TRUE(window.LoadSkin(path));
    ASSERT_TRUE(panel.LoadSkin(path));
    EXPECT_EQ(window.SkinPictures().Item(0).Image().cacheKey(),
              panel.SkinPictures().Item(0).Image().cacheKey());
    // A file changed since is read again.
    writeFile(dir, QStringLiteral("s.skn"), skinOfColour("#405060"));
    Skin later;
    ASSERT_TRUE(later.LoadSkin(path));
    EXPECT_EQ(later.SkinPictures().Item(0).Image().pixelColor(0, 0), QColor(0x40, 0x50, 0x60));
    EXPECT_EQ(window.SkinPictures().Item(0).Image().pixelColor(0, 0), QColor(0x10, 0x20, 0x30));

    // A file that cannot be read: each window hears why, the log says it once.
    const QString broken =
        writeFile(dir, QStringLiteral("broken.skn"),
                  minimalSkin(R"([{ "name": "A", "objects": [ { "name": "x", "kind": "buton" } ] }])"));
    const tvl::test::WarningLog log;
    for (int i = 0; i < 3; ++i) {
        Skin skin;
        EXPECT_FALSE(skin.LoadSkin(broken));
        EXPECT_TRUE(skin.IsDefaultSkin());
        EXPECT_TRUE(skin.LastError().contains(broken));
        EXPECT_TRUE(skin.LastError().contains(QStringLiteral(R"(forms[0] "A" / objects[0] "x")")));
        EXPECT_TRUE(skin.LastError().contains(QStringLiteral("unknown kind")));
    }
    const QStringList lines = log.lines().filter(broken);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral(R"(forms[0] "A" / objects[0] "x": unknown kind)")))
        << lines.first().toStdString();
}

TEST(SkinPictures, TurningTheHueKeepsEachColoursValueAndSaturation)
{
    // Colours round the circle, light and dark, turned as the HSV model
    // turns them (within a step of rounding), greys and alpha kept.
    QImage image(48, 1, QImage::Format_ARGB32);
    for (int x = 0; x < image.width(); ++x)
        image.setPixelColor(x, 0, QColor::fromHsv(x * 15 % 360, 40 + x * 4, 255 - x * 3, 100 + x * 3));
    image.setPixelColor(47, 0, QColor(90, 90, 90, 200));
    for (const int shift : {1, 120, 200, 359, -30, 800}) {
        SCOPED_TRACE(shift);
        const QImage turned = shiftHue(image, shift);
        for (int x = 0; x < image.width(); ++x) {
            const QColor was = image.pixelColor(x, 0);
            const QColor want = was.hsvHue() < 0
                                    ? was
                                    : QColor::fromHsv((was.hsvHue() + shift % 360 + 360) % 360,
                                                      was.hsvSaturation(), was.value(), was.alpha());
            const QColor got = turned.pixelColor(x, 0);
            EXPECT_LE(std::abs(got.red() - want.red()), 2) << x;
            EXPECT_LE(std::abs(got.green() - want.green()), 2) << x;
            EXPECT_LE(std::abs(got.blue() - want.blue()), 2) << x;
            EXPECT_EQ(got.alpha(), was.alpha()) << x;
        }
    }
}
