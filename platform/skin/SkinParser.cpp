/*
 * Turns the parsed JSON of a skin file into a SkinDocument. run checks the format and version,
 * then reads the palette, so that colours and style texts read later can name "@word" entries;
 * after that it reads the window colours, the pictures and the forms with their nested objects.
 * Every read goes through small typed helpers that throw Error through fail, with the path held in
 * m_where put in front of the message; callers push an entry before reading a list item and pop it
 * after, so an error names where the bad value sits. Counters (m_pixelsLeft, m_drawingLeft,
 * m_styleLeft, m_objectsLeft, m_formObjectsLeft) are spent as the file is read, and a read that
 * would overdraw one of them fails. Pictures are read before forms because objects look their
 * cut-outs up through m_pictures, and the hue shift is applied to the pictures only after every
 * form is read.
 */
#include "platform/skin/SkinParser.h"

#include "platform/skin/SkinCanvas.h"
#include "platform/skin/SkinStyleText.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace tvl::skin::detail {

namespace {

// Numbers of a skin file are taken for what they can mean where they are
// used: coordinates and sizes within a screen's range, pen widths and radii
// within the largest drawn picture, angles within a circle.
constexpr int MaxCoordinate = SkinRect::MaxCoordinate;
// Bounds a drawn picture's width and height in drawShapes, and also caps its pen widths and corner
// radii.
constexpr int MaxCanvas = 4096; // a drawn picture's largest width and height

// Clamps into -32767..32767: 40000 becomes 32767 and -50000 becomes -32767, so adding a size
// capped at MaxCoordinate to it stays within int.
int onScreen(int value)
{
    return std::clamp(value, -MaxCoordinate, MaxCoordinate);
}

// Degrees turned onto the circle, 0 to 359.
int onCircle(int degrees)
{
    // C++ % keeps the sign of the dividend, so 360 is added before the second %: -90 gives -90 +
    // 360 = 270, 450 gives 90, and 720 gives 0.
    return (degrees % 360 + 360) % 360;
}

} // namespace

// Always throws. With m_where holding forms[0] "main" and objects[2] "ok", the message reads
// forms[0] "main" / objects[2] "ok": followed by what; with an empty path it is just what.
void SkinParser::fail(const QString &what) const
{
    throw Error(m_where.isEmpty() ? what : m_where.join(QStringLiteral(" / ")) + QStringLiteral(": ") + what);
}

// Every key of object must match one of allowed exactly, case included, so a misspelt key is
// reported instead of being silently ignored; the first unknown key fails.
void SkinParser::checkKeys(const QJsonObject &object, std::initializer_list<const char *> allowed) const
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool known = std::any_of(allowed.begin(), allowed.end(),
                                       [&](const char *key) { return it.key() == QLatin1String(key); });
        if (!known)
            fail(QStringLiteral("unknown key \"%1\"").arg(it.key()));
    }
}

// An absent key yields fallback. A present value that is not a string fails, and JSON null counts
// as present here.
QString SkinParser::text(const QJsonObject &object, const char *key, const QString &fallback) const
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return fallback;
    if (!value.isString())
        fail(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    return value.toString();
}

int SkinParser::integer(const QJsonObject &object, const char *key, int fallback) const
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return fallback;
    // Takes a JSON number only when it equals its int conversion, so 3.5 fails while 3 and 3.0
    // pass.
    if (!value.isDouble() || value.toDouble() != static_cast<double>(value.toInt()))
        fail(QStringLiteral("\"%1\" must be a whole number").arg(QLatin1String(key)));
    return value.toInt();
}

// Reads true or false, or a number, which counts as true when its whole-number value is not 0; any
// other JSON type fails.
bool SkinParser::flag(const QJsonObject &object, const char *key, bool fallback) const
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return fallback;
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toInt() != 0;
    fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
}

// An absent key gives an empty array, so callers loop zero times; a present value that is not an
// array fails.
QJsonArray SkinParser::list(const QJsonObject &object, const char *key) const
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isUndefined() && !value.isArray())
        fail(QStringLiteral("\"%1\" must be a list").arg(QLatin1String(key)));
    return value.toArray();
}

// A style is one text or a list of texts joined with newlines: ["a{}", "b{}"] becomes "a{}\nb{}".
// The length is charged to m_styleLeft as written, before palette words are replaced and file
// names are rewritten.
QString SkinParser::styleText(const QJsonValue &value, const char *key)
{
    if (value.isUndefined())
        return {};
    QString style;
    if (value.isString()) {
        style = value.toString();
    } else if (value.isArray()) {
        QStringList lines;
        for (const QJsonValue &line : value.toArray()) {
            if (!line.isString())
                fail(QStringLiteral("\"%1\" must be a text or a list of texts").arg(QLatin1String(key)));
            lines << line.toString();
        }
        style = lines.join(QLatin1Char('\n'));
    } else {
        fail(QStringLiteral("\"%1\" must be a text or a list of texts").arg(QLatin1String(key)));
    }
    // Every window and skinned host parses its style sheet again.
    m_styleLeft -= style.size();
    // The budget is shared by every style text of the skin: form style sheets, object styles, each
    // "states" variant and the document's style sheet.
    if (m_styleLeft < 0)
        fail(QStringLiteral("the skin's style texts are longer than a skin's may be (%1 characters in all)")
                 .arg(MaxStyle));
    // Palette words are replaced first, so the url scan sees the text with its colours filled in.
    return styleFiles(substitute(style));
}

// Rewrites each url(...) so that it points at a picture held in memory. found.urls comes in order,
// with begin and end offsets into style, and the text between urls is copied unchanged.
QString SkinParser::styleFiles(const QString &style)
{
    // Read as Qt reads it: "u\72l(" names a file as "url(" does.
    const StyleUrls found = findStyleUrls(style);
    if (!found.error.isEmpty())
        fail(found.error);
    if (found.urls.isEmpty())
        return style; // the usual style: it names no file
    QString out;
    qsizetype last = 0;
    for (const StyleUrl &url : found.urls) {
        // A name written with an escape is refused, as the skin's format
        // has it: what it names is not what stands in the file.
        if (url.escaped)
            fail(QStringLiteral("style picture \"%1\" has a backslash").arg(url.name));
        // Qt's own resources are no files; every other name is a picture
        // file beside the skin, read here and named by its place in memory,
        // so Qt never opens a file for it.
        QString target = url.name;
        // A name starting with ':' is a Qt resource path and is kept as written.
        if (!url.name.startsWith(QLatin1Char(':'))) {
            // Reading the file spends the pixel budget; an empty path from stylePicturePath means
            // the image could not be given a memory name.
            target = stylePicturePath(readFilePicture(url.name, QStringLiteral("style picture file")));
            if (target.isEmpty())
                fail(QStringLiteral("style picture file \"%1\" cannot be kept in memory").arg(url.name));
        }
        // Copies the text from last up to this url, then the rewritten url("target"); last then
        // moves to url.end, so the replaced span is skipped and the next piece starts after it.
        out += style.mid(last, url.begin - last) + QStringLiteral("url(\"%1\")").arg(target);
        last = url.end;
    }
    // The tail after the last url.
    out += style.mid(last);
    return out;
}

QImage SkinParser::readFilePicture(const QString &relative, const QString &what)
{
    // Picture files live beside the skin file; a name that leads out of
    // that folder is refused, so a skin cannot make the program read
    // files elsewhere.
    if (relative.isEmpty())
        fail(QStringLiteral("a %1 without a name").arg(what));
    // cleanPath folds away ".." steps: "a/../../b" becomes "../b", which the next check refuses,
    // while "a/../b" becomes "b" and is allowed.
    const QString cleaned = QDir::cleanPath(relative);
    // The absolute test looks at the name as written; the ".." tests look at the cleaned one.
    if (QDir::isAbsolutePath(relative) || cleaned == QLatin1String("..") ||
        cleaned.startsWith(QLatin1String("../")))
        fail(QStringLiteral("%1 \"%2\" lies outside the skin's folder").arg(what, relative));
    const QString path = QDir(m_baseDir).filePath(cleaned);
    QFile file;
    QString why;
    // The reason openRegularFile puts into why ends up in the error message.
    if (!openRegularFile(path, m_baseDir, file, &why))
        fail(QStringLiteral("cannot read %1 %2: %3").arg(what, path, why));
    // Decoding charges the image's area to m_pixelsLeft.
    return decodePicture(file, QStringLiteral("%1 %2").arg(what, path));
}

// Replaces each @word with its palette value, and an unknown word fails. With accent stored as
// "#33aa77", "color: @accent;" becomes "color: #33aa77;". A word must start with a letter, so
// "@2x" is no token and stays as written.
QString SkinParser::substitute(const QString &style) const
{
    static const QRegularExpression token(QStringLiteral("@([A-Za-z][A-Za-z0-9_]*)"));
    QString out;
    qsizetype last = 0;
    auto it = token.globalMatch(style);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString word = match.captured(1);
        if (!m_palette.contains(word))
            fail(QStringLiteral("unknown palette colour \"@%1\"").arg(word));
        out += style.mid(last, match.capturedStart() - last) + m_palette.value(word);
        last = match.capturedEnd();
    }
    out += style.mid(last);
    return out;
}

// Takes only "#rrggbb" or "#aarrggbb" after trimming, or "@name" of a palette entry; names like
// "red" and three-digit forms fail. With eight digits, alpha comes first, as QColor::fromString
// reads it.
QColor SkinParser::color(const QJsonValue &value, const char *key) const
{
    if (!value.isString())
        fail(QStringLiteral("\"%1\" must be a colour text such as \"#1e2228\"").arg(QLatin1String(key)));
    QString colourText = value.toString().trimmed();
    if (colourText.startsWith(QLatin1Char('@'))) {
        if (!m_palette.contains(colourText.mid(1)))
            fail(QStringLiteral("unknown palette colour \"%1\"").arg(colourText));
        // The palette value goes through the same hex check as a colour written in place.
        colourText = m_palette.value(colourText.mid(1));
    }
    static const QRegularExpression hex(QStringLiteral("^#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    if (!hex.match(colourText).hasMatch())
        fail(
            QStringLiteral("\"%1\" is not a colour (expected \"#rrggbb\" or \"#aarrggbb\")").arg(colourText));
    return QColor::fromString(colourText);
}

// Reads [x, y, width, height] in whole numbers. A value that is not an array converts to an empty
// one, which fails the size test. x and y are clamped to the screen range and sizes are capped:
// [40000, 5, 50000, 10] gives QRect(32767, 5, 32767, 10).
QRect SkinParser::rect(const QJsonValue &value, const char *key) const
{
    const QJsonArray array = value.toArray();
    bool ok = value.isArray() && array.size() == 4;
    for (const QJsonValue &part : array)
        ok = ok && part.isDouble() && part.toDouble() == static_cast<double>(part.toInt());
    if (!ok)
        fail(QStringLiteral("\"%1\" must be [x, y, width, height] in whole pixels").arg(QLatin1String(key)));
    // Checked on the raw values, before capping, so -1 fails rather than becoming 0.
    if (array[2].toInt() < 0 || array[3].toInt() < 0)
        fail(QStringLiteral("\"%1\" has a negative size").arg(QLatin1String(key)));
    return QRect(onScreen(array[0].toInt()), onScreen(array[1].toInt()),
                 std::min(array[2].toInt(), MaxCoordinate), std::min(array[3].toInt(), MaxCoordinate));
}

// Runs before any other colour or style read, since those resolve "@name" against m_palette. A
// missing "palette" leaves it empty.
void SkinParser::readPalette(const QJsonObject &root)
{
    const QJsonValue value = root.value(QLatin1String("palette"));
    if (value.isUndefined())
        return;
    if (!value.isObject())
        fail(QStringLiteral("\"palette\" must be an object of named colours"));
    m_where << QStringLiteral("palette");
    const QJsonObject palette = value.toObject();
    // MaxEntries also caps the pictures and the forms in run.
    if (palette.size() > MaxEntries)
        fail(QStringLiteral("more colours than a skin's palette may have (%1)").arg(MaxEntries));
    for (auto it = palette.begin(); it != palette.end(); ++it) {
        // Same pattern as substitute's token, so every palette name can be written as @name in a
        // style.
        static const QRegularExpression nameRule(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
        if (!nameRule.match(it.key()).hasMatch())
            fail(QStringLiteral("\"%1\" is not a palette name (letters, digits, _)").arg(it.key()));
        // Stored as lowercase hex with an opaque "#ff" prefix dropped: "#FF112233" is stored as
        // "#112233", while "#80112233" is kept with its alpha.
        m_palette.insert(it.key(),
                         color(it.value(), "palette")
                             .name(QColor::HexArgb)
                             .replace(QRegularExpression(QStringLiteral("^#ff")), QStringLiteral("#")));
    }
    m_where.removeLast();
}

// Draws a picture from a list of shapes. Width and height must each be 1 to 4096, and the area is
// charged to m_pixelsLeft before anything is drawn: 100 × 50 spends 5000. Shapes are drawn in list
// order, so later ones paint over earlier ones.
QImage SkinParser::drawShapes(const QJsonObject &object)
{
    const int width = integer(object, "width", 0);
    const int height = integer(object, "height", 0);
    if (width <= 0 || height <= 0 || width > MaxCanvas || height > MaxCanvas)
        fail(QStringLiteral("a drawn picture needs \"width\" and \"height\" from 1 to 4096"));
    // The area is taken in 64 bits to compare with the qint64 budget.
    if (qint64(width) * height > m_pixelsLeft)
        fail(QStringLiteral("a drawn picture of %1 × %2 pixels: %3")
                 .arg(width)
                 .arg(height)
                 .arg(tooManyPixels(m_pixelsLeft)));
    m_pixelsLeft -= qint64(width) * height;
    // Without "background" the canvas starts transparent.
    SkinCanvas canvas(QSize(width, height),
                      object.contains(QLatin1String("background"))
                          ? color(object.value(QLatin1String("background")), "background")
                          : QColor(Qt::transparent));
    const QJsonArray shapes = list(object, "shapes");
    for (int i = 0; i < shapes.size(); ++i) {
        m_where << QStringLiteral("shapes[%1]").arg(i);
        if (!shapes[i].isObject())
            fail(QStringLiteral("a shape must be an object"));
        const QJsonObject shape = shapes[i].toObject();
        checkKeys(shape,
                  {"shape", "rect", "points", "fill", "stroke", "width", "radius", "start", "span", "cap"});
        const QString kind = text(shape, "shape");
        // A pen exists only when "stroke" is given. Its width defaults to 1 and is clamped to
        // 0..4096; only "round" gives round caps, and any other or missing "cap" gives flat ones.
        QPen pen(Qt::NoPen);
        if (shape.contains(QLatin1String("stroke"))) {
            pen = QPen(color(shape.value(QLatin1String("stroke")), "stroke"));
            pen.setWidthF(std::clamp(integer(shape, "width", 1), 0, MaxCanvas));
            pen.setCapStyle(text(shape, "cap") == QLatin1String("round") ? Qt::RoundCap : Qt::FlatCap);
            pen.setJoinStyle(Qt::RoundJoin);
        }
        // A brush exists only when "fill" is given; open outlines ignore it.
        const QBrush brush = shape.contains(QLatin1String("fill"))
                                 ? QBrush(color(shape.value(QLatin1String("fill")), "fill"))
                                 : QBrush(Qt::NoBrush);
        // Needs at least two points (four numbers) and an even count; each coordinate is clamped
        // to the screen range.
        auto points = [&]() {
            const QJsonArray list = shape.value(QLatin1String("points")).toArray();
            if (list.size() < 4 || list.size() % 2 != 0)
                fail(QStringLiteral("\"points\" must hold pairs of x, y"));
            QPolygonF polygon;
            for (int p = 0; p < list.size(); p += 2)
                polygon << QPointF(
                    std::clamp(list[p].toDouble(), -double(MaxCoordinate), double(MaxCoordinate)),
                    std::clamp(list[p + 1].toDouble(), -double(MaxCoordinate), double(MaxCoordinate)));
            return polygon;
        };
        // The shape's outline, flattened by the canvas; open outlines (lines
        // and arcs) are drawn, never filled.
        QPainterPath outline;
        bool closed = true;
        if (kind == QLatin1String("rect")) {
            // A radius is clamped to 0..4096 and used for both corner axes.
            const int radius = std::clamp(integer(shape, "radius", 0), 0, MaxCanvas);
            outline.addRoundedRect(rect(shape.value(QLatin1String("rect")), "rect"), radius, radius);
        } else if (kind == QLatin1String("ellipse")) {
            outline.addEllipse(rect(shape.value(QLatin1String("rect")), "rect"));
        } else if (kind == QLatin1String("line")) {
            outline.addPolygon(points());
            closed = false;
        } else if (kind == QLatin1String("polygon")) {
            outline.addPolygon(points());
            outline.closeSubpath();
            outline.setFillRule(Qt::OddEvenFill); // as polygons are filled
        } else if (kind == QLatin1String("arc")) {
            // A span beyond a whole turn draws the same circle.
            const QRectF box = rect(shape.value(QLatin1String("rect")), "rect");
            // The start is turned onto the circle and the span is clamped: start -90 becomes 270,
            // and span 720 becomes 360.
            const int start = onCircle(integer(shape, "start", 0));
            outline.arcMoveTo(box, start);
            outline.arcTo(box, start, std::clamp(integer(shape, "span", 360), -360, 360));
            closed = false;
        } else {
            fail(QStringLiteral("unknown shape \"%1\" (rect, ellipse, line, polygon, arc)").arg(kind));
        }
        // Each shape costs a fixed ShapeSteps plus the canvas's own estimate for the outline. The
        // charge is checked before drawing, so a shape that would overdraw m_drawingLeft is never
        // drawn.
        const qint64 work = ShapeSteps + canvas.prepare(outline, closed, brush, pen);
        if (work > m_drawingLeft)
            fail(QStringLiteral("the skin's shapes are too much to draw (up to here about %1 million steps; "
                                "a skin may take %2 million)")
                     .arg((MaxDrawing - m_drawingLeft + work) / 1000000)
                     .arg(MaxDrawing / 1000000));
        m_drawingLeft -= work;
        canvas.draw();
        m_where.removeLast();
    }
    // The image is returned unturned; run applies the hue shift to all pictures at the end.
    return canvas.image();
}

// decodeSkinPicture is given the remaining pixel budget; a null image means failure, with the
// reason in why. On success the image's width × height is charged.
QImage SkinParser::decodePicture(QIODevice &device, const QString &what, const QByteArray &format)
{
    QString why;
    const QImage image = decodeSkinPicture(device, m_pixelsLeft, &why, format);
    if (image.isNull())
        fail(QStringLiteral("%1: %2").arg(what, why));
    m_pixelsLeft -= qint64(image.width()) * image.height();
    return image;
}

// A picture needs a name that no earlier picture has. The caller has already pushed pictures[i]
// onto m_where, so the name is appended to that entry for error messages.
void SkinParser::readPicture(const QJsonObject &object, SkinPictureSet &pictures)
{
    checkKeys(object, {"name", "png", "file", "width", "height", "background", "shapes"});
    const QString name = text(object, "name");
    if (name.isEmpty())
        fail(QStringLiteral("a picture needs a \"name\""));
    m_where.last() += QStringLiteral(" \"%1\"").arg(name);
    if (pictures.indexOf(name) >= 0)
        fail(QStringLiteral("a second picture named \"%1\"").arg(name));
    // Exactly one source is allowed: none, or two such as "png" with "shapes", fails.
    const int sources = int(object.contains(QLatin1String("png"))) +
                        int(object.contains(QLatin1String("file"))) +
                        int(object.contains(QLatin1String("shapes")));
    if (sources != 1)
        fail(QStringLiteral("a picture takes exactly one of \"png\", \"file\" and \"shapes\""));
    QImage image;
    if (object.contains(QLatin1String("png"))) {
        // The "png" text is base64-decoded, and the bytes are read from memory as a PNG.
        QByteArray data = QByteArray::fromBase64(text(object, "png").toLatin1());
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        image = decodePicture(buffer, QStringLiteral("\"png\" (a base64 PNG picture)"), "png");
    } else if (object.contains(QLatin1String("file"))) {
        image = readFilePicture(text(object, "file"), QStringLiteral("picture file"));
    } else {
        image = drawShapes(object);
    }
    // The order of Add gives the index that objects' picture references store.
    pictures.Add(name, image);
}

// The form's rect is optional and stays 0, 0, 0, 0 when absent. "background" is one colour or a
// list of one or two; an empty list or three colours fail.
std::unique_ptr<SkinObject> SkinParser::readForm(const QJsonObject &object)
{
    checkKeys(object,
              {"name", "rect", "background", "border", "radius", "styleSheet", "text", "toolTip", "objects"});
    const QString name = text(object, "name");
    // A name that is blank after trimming fails, but the name is kept untrimmed.
    if (name.trimmed().isEmpty())
        fail(QStringLiteral("a form needs a \"name\""));
    m_where.last() += QStringLiteral(" \"%1\"").arg(name);
    auto form = std::make_unique<SkinObject>(SkinKind::Form, name);
    if (object.contains(QLatin1String("rect")))
        form->m_rect = SkinRect::fromQRect(rect(object.value(QLatin1String("rect")), "rect"));
    form->m_text = text(object, "text");
    form->m_toolTip = text(object, "toolTip");
    const QJsonValue background = object.value(QLatin1String("background"));
    if (background.isArray()) {
        const QJsonArray stops = background.toArray();
        if (stops.isEmpty() || stops.size() > 2)
            fail(QStringLiteral("\"background\" takes one colour or two for a gradient"));
        for (const QJsonValue &stop : stops)
            form->m_look.background << color(stop, "background");
    } else if (!background.isUndefined()) {
        form->m_look.background << color(background, "background");
    }
    if (object.contains(QLatin1String("border")))
        form->m_look.border = color(object.value(QLatin1String("border")), "border");
    // The radius is clamped to 0..32767; a negative one becomes 0.
    form->m_look.radius = std::clamp(integer(object, "radius", 0), 0, MaxCoordinate);
    form->m_look.styleSheet = styleText(object.value(QLatin1String("styleSheet")), "styleSheet");
    // Children count against m_formObjectsLeft, which run resets before each form.
    readChildren(object, *form);
    return form;
}

// The allowed keys depend on the kind. Color and State objects take no rect and no widget keys, so
// their text, tool tip and style stay empty. "form" is refused as a child kind.
std::unique_ptr<SkinObject> SkinParser::readObject(const QJsonObject &object)
{
    const QString name = text(object, "name");
    if (name.trimmed().isEmpty())
        fail(QStringLiteral("an object needs a \"name\""));
    m_where.last() += QStringLiteral(" \"%1\"").arg(name);
    const auto kind = kindFromName(text(object, "kind"));
    if (!kind || *kind == SkinKind::Form)
        fail(QStringLiteral(
                 "unknown kind \"%1\" (panel, button, checkbox, slider, text, label, picture, color, state)")
                 .arg(text(object, "kind")));
    switch (*kind) {
    case SkinKind::Slider:
        checkKeys(object, {"name", "kind", "rect", "anchor", "class", "style", "states", "state", "toolTip",
                           "tag", "visible", "min", "max", "value", "page", "orientation", "inverted"});
        break;
    case SkinKind::CheckBox:
        checkKeys(object, {"name", "kind", "rect", "anchor", "class", "style", "states", "state", "toolTip",
                           "tag", "visible", "text", "color", "textColor", "picture", "checked", "toggle"});
        break;
    case SkinKind::Panel:
        checkKeys(object, {"name", "kind", "rect", "anchor", "class", "style", "states", "state", "toolTip",
                           "tag", "visible", "color", "objects"});
        break;
    case SkinKind::Color:
        checkKeys(object, {"name", "kind", "color", "textColor", "tag"});
        break;
    case SkinKind::State:
        checkKeys(object, {"name", "kind", "state", "tag"});
        break;
    default:
        checkKeys(object, {"name", "kind", "rect", "anchor", "class", "style", "states", "state", "toolTip",
                           "tag", "visible", "text", "color", "textColor", "picture", "align"});
        break;
    }
    auto item = std::make_unique<SkinObject>(*kind, name);
    // Only visual kinds need a rect; Color and State objects keep the zero rect.
    const bool visual = *kind != SkinKind::Color && *kind != SkinKind::State;
    if (visual) {
        if (!object.contains(QLatin1String("rect")))
            fail(QStringLiteral("a %1 needs a \"rect\"").arg(kindName(*kind)));
        item->m_rect = SkinRect::fromQRect(rect(object.value(QLatin1String("rect")), "rect"));
    }
    item->m_text = text(object, "text");
    item->m_toolTip = text(object, "toolTip");
    item->m_tag = text(object, "tag");
    item->m_class = text(object, "class");
    item->m_style = styleText(object.value(QLatin1String("style")), "style");
    item->m_visible = flag(object, "visible", true);
    // Lowered before the check, so "LT" is stored as "lt". Any number of l, t, r and b letters
    // passes, including none, and a missing anchor gives "lt".
    const QString anchor = text(object, "anchor", QStringLiteral("lt")).toLower();
    static const QRegularExpression anchorRule(QStringLiteral("^[ltrb]*$"));
    if (!anchorRule.match(anchor).hasMatch())
        fail(QStringLiteral("\"anchor\" takes the letters l, t, r, b, not \"%1\"").arg(anchor));
    item->m_anchor = anchor;
    // Stored in the skin's 32-bit form; m_hasColor tells a given colour apart from the default 0.
    if (object.contains(QLatin1String("color"))) {
        item->m_color = qColorToSkinColor(color(object.value(QLatin1String("color")), "color"));
        item->m_hasColor = true;
    }
    if (object.contains(QLatin1String("textColor"))) {
        item->m_textColor = qColorToSkinColor(color(object.value(QLatin1String("textColor")), "textColor"));
        item->m_hasTextColor = true;
    }
    // Space-separated words are ORed together, and a missing axis is filled in: "right" gives
    // AlignRight | AlignVCenter, and "top" gives AlignTop | AlignLeft.
    if (object.contains(QLatin1String("align"))) {
        Qt::Alignment align;
        for (const QString &word : text(object, "align").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            static const QMap<QString, Qt::Alignment> words{
                {QStringLiteral("left"), Qt::AlignLeft},     {QStringLiteral("center"), Qt::AlignHCenter},
                {QStringLiteral("right"), Qt::AlignRight},   {QStringLiteral("top"), Qt::AlignTop},
                {QStringLiteral("bottom"), Qt::AlignBottom}, {QStringLiteral("middle"), Qt::AlignVCenter}};
            if (!words.contains(word))
                fail(QStringLiteral("\"align\" takes left, center, right, top, middle, bottom; not \"%1\"")
                         .arg(word));
            align |= words.value(word);
        }
        if (!(align & Qt::AlignVertical_Mask))
            align |= Qt::AlignVCenter;
        if (!(align & Qt::AlignHorizontal_Mask))
            align |= Qt::AlignLeft;
        item->m_alignment = align;
    }
    // The picture must already be read, since pictures come before forms. Its cut-out defaults to
    // the whole image and must lie inside it: on a 64 × 32 image, [32, 0, 32, 32] fits and [40, 0,
    // 32, 32] fails.
    if (object.contains(QLatin1String("picture"))) {
        const QJsonObject ref = object.value(QLatin1String("picture")).toObject();
        const QString pictureName = text(ref, "name");
        const int index = m_pictures->indexOf(pictureName);
        if (index < 0)
            fail(QStringLiteral("no picture named \"%1\"").arg(pictureName));
        const QImage &image = m_pictures->Item(index).Image();
        QRect source = ref.contains(QLatin1String("rect"))
                           ? rect(ref.value(QLatin1String("rect")), "picture.rect")
                           : image.rect();
        if (!image.rect().contains(source))
            fail(QStringLiteral("the cut-out of picture \"%1\" lies outside it").arg(pictureName));
        item->m_picture = {index, SkinRect::fromQRect(source)};
    }
    // One to four numbers fill the first slots in order, and the others stay 0.
    if (object.contains(QLatin1String("state"))) {
        const QJsonArray values = object.value(QLatin1String("state")).toArray();
        if (values.isEmpty() || values.size() > 4)
            fail(QStringLiteral("\"state\" takes one to four whole numbers"));
        for (int i = 0; i < values.size(); ++i)
            item->m_state[static_cast<size_t>(i)] = values[i].toInt();
    }
    // Each variant is a style text read like "style", and each one is charged to the style budget.
    if (object.contains(QLatin1String("states"))) {
        for (const QJsonValue &variant : list(object, "states"))
            item->m_variants << styleText(variant, "states");
    }
    if (*kind == SkinKind::CheckBox) {
        // "checked" becomes 1 or 0, as CheckValue reports it.
        item->m_checkValue = flag(object, "checked", false) ? 1 : 0;
        item->m_toggle = flag(object, "toggle", false);
    }
    if (*kind == SkinKind::Slider) {
        item->m_sliderMin = integer(object, "min", 0);
        item->m_sliderMax = integer(object, "max", 100);
        // min equal to max is allowed; the range is then 0.
        if (item->m_sliderMax < item->m_sliderMin)
            fail(QStringLiteral("\"max\" is below \"min\""));
        // A missing value defaults to min, and any value is clamped into min..max.
        item->m_sliderPos =
            std::clamp(integer(object, "value", item->m_sliderMin), item->m_sliderMin, item->m_sliderMax);
        // Taken in 64 bits: min -2147483648 and max 2147483647 give 4294967295, which int cannot
        // hold.
        const qint64 range = qint64(item->m_sliderMax) - item->m_sliderMin;
        // The page defaults to a tenth of the range, at least 1, and is clamped to 1..range. With
        // 0..100 it defaults to 10 and a page of 500 becomes 100; with min equal to max it is 1.
        item->m_sliderPage =
            int(std::clamp<qint64>(integer(object, "page", int(std::max<qint64>(1, range / 10))), 1,
                                   std::clamp<qint64>(range, 1, INT_MAX)));
        const QString orientation = text(object, "orientation", QStringLiteral("horizontal"));
        if (orientation != QLatin1String("horizontal") && orientation != QLatin1String("vertical"))
            fail(QStringLiteral("\"orientation\" is horizontal or vertical"));
        item->m_orientation = orientation == QLatin1String("vertical") ? Qt::Vertical : Qt::Horizontal;
        item->m_inverted = flag(object, "inverted", false);
    }
    // Only panels hold children; the recursion spends the same object counters.
    if (*kind == SkinKind::Panel)
        readChildren(object, *item);
    return item;
}

// Each entry is charged to both the per-form and the whole-skin counters before it is read. A
// panel's nested entries come through here again, so they count too. Children keep file order.
void SkinParser::readChildren(const QJsonObject &object, SkinObject &parent)
{
    const QJsonValue value = object.value(QLatin1String("objects"));
    if (value.isUndefined())
        return;
    if (!value.isArray())
        fail(QStringLiteral("\"objects\" must be a list"));
    const QJsonArray list = value.toArray();
    for (int i = 0; i < list.size(); ++i) {
        m_where << QStringLiteral("objects[%1]").arg(i);
        // Each object is a widget wherever its form is put, once per panel.
        if (--m_formObjectsLeft < 0 || --m_objectsLeft < 0)
            fail(QStringLiteral("more objects than a skin may have (%1 in a form, nested ones included, "
                                "%2 in all)")
                     .arg(MaxFormObjects)
                     .arg(MaxObjects));
        if (!list[i].isObject())
            fail(QStringLiteral("an object must be a JSON object"));
        auto child = readObject(list[i].toObject());
        // Popped before addChild; on failure fail has already thrown with the entry still on the
        // path.
        m_where.removeLast();
        parent.addChild(std::move(child));
    }
}

SkinDocument SkinParser::run(const QJsonObject &root)
{
    checkKeys(root, {"format", "version", "name", "hueShift", "palette", "colors", "styleSheet", "pictures",
                     "forms"});
    // A missing "format" reads as an empty text and fails this check.
    if (text(root, "format") != QLatin1String("tavolier-skin"))
        fail(QStringLiteral("not a skin file (\"format\" must be \"tavolier-skin\")"));
    // A missing version reads as 0 and fails; only 1 is read.
    const int version = integer(root, "version", 0);
    if (version != 1)
        fail(QStringLiteral("skin format version %1 is not supported (this program reads version 1)")
                 .arg(version));
    // Must come before every colour and style read below.
    readPalette(root);

    SkinDocument doc;
    doc.name = text(root, "name");
    // Kept as the file gives it: programs that turn their own colours read
    // it themselves (a shift below 0 or past a turn turns none of them); the
    // pictures are turned by it round the circle.
    doc.pictures.setHueShift(integer(root, "hueShift", 0));
    // The document's style sheet counts toward the same style budget as the forms' and objects'
    // styles.
    doc.styleSheet = styleText(root.value(QLatin1String("styleSheet")), "styleSheet");

    const QJsonValue colorsValue = root.value(QLatin1String("colors"));
    if (!colorsValue.isUndefined() && !colorsValue.isObject())
        fail(QStringLiteral("\"colors\" must be an object of named colours"));
    // A missing "colors" gives an empty object, so every colour below takes its default.
    const QJsonObject colors = colorsValue.toObject();
    m_where << QStringLiteral("colors");
    checkKeys(colors, {"window", "windowText", "editFore", "editBack", "readOnlyFore", "readOnlyBack"});
    // A colour that is present must be valid; an absent one takes fallback.
    auto readColor = [&](const char *key, const QColor &fallback) {
        return colors.contains(QLatin1String(key)) ? color(colors.value(QLatin1String(key)), key) : fallback;
    };
    doc.windowColor = readColor("window", QColor(0x20, 0x20, 0x20));
    doc.windowTextColor = readColor("windowText", QColor(Qt::white));
    doc.editForeColor = readColor("editFore", QColor(Qt::black));
    doc.editBackColor = readColor("editBack", QColor(Qt::white));
    doc.readOnlyForeColor = readColor("readOnlyFore", QColor(Qt::black));
    doc.readOnlyBackColor = readColor("readOnlyBack", QColor(0xf0, 0xf0, 0xf0));
    m_where.removeLast();

    // Entries are read without an object check; each gets its index as its position in the list.
    const QJsonArray pictures = list(root, "pictures");
    if (pictures.size() > MaxEntries)
        fail(QStringLiteral("more pictures than a skin may have (%1)").arg(MaxEntries));
    for (int i = 0; i < pictures.size(); ++i) {
        m_where << QStringLiteral("pictures[%1]").arg(i);
        readPicture(pictures[i].toObject(), doc.pictures);
        m_where.removeLast();
    }
    // The pictures come turned by the skin's hue shift; object cut-outs were
    // checked against the unturned sizes, which the turn keeps.
    m_pictures = &doc.pictures;

    const QJsonValue forms = root.value(QLatin1String("forms"));
    // A missing, non-list or empty "forms" fails.
    if (!forms.isArray() || forms.toArray().isEmpty())
        fail(QStringLiteral("\"forms\" must be a list of at least one form"));
    const QJsonArray formList = forms.toArray();
    if (formList.size() > MaxEntries)
        fail(QStringLiteral("more forms than a skin may have (%1)").arg(MaxEntries));
    for (int i = 0; i < formList.size(); ++i) {
        m_where << QStringLiteral("forms[%1]").arg(i);
        if (!formList[i].isObject())
            fail(QStringLiteral("a form must be a JSON object"));
        // Each form gets a fresh per-form allowance; m_objectsLeft keeps counting across forms.
        m_formObjectsLeft = MaxFormObjects;
        auto form = readForm(formList[i].toObject());
        // The form is read in full before the name check. find ignores case, so "Main" after
        // "main" fails.
        if (doc.forms.find(form->Name()))
            fail(QStringLiteral("a second form named \"%1\" (names are compared without regard to case)")
                     .arg(form->Name()));
        m_where.removeLast();
        doc.forms.add(std::move(form));
    }
    // Replaces each image with its hue-shifted copy, after all forms have been read.
    for (int i = 0; i < doc.pictures.Count(); ++i) {
        SkinPicture &picture = doc.pictures.Item(i);
        picture.setImage(shiftHue(picture.Image(), doc.pictures.HueShift()));
    }
    return doc;
}

} // namespace tvl::skin::detail
