// libFuzzer target: any bytes as a skin file, parsed as a program loads it,
// with picture files beside it (a small PNG, a pipe, a folder) for "file"
// pictures to name. A skin is refused with a reason, or every number it
// hands on lies within what it can mean: rectangles within a screen's range,
// slider positions within their range, picture
// cut-outs within their pictures, drawn pictures within their canvas.
#include "platform/skin/SkinDocument.h"

#include "tests/fuzz/FuzzSupport.h"

#include <QImage>

#include <sys/stat.h>

using tvl::fuzz::check;
using namespace tvl::skin;

namespace {

constexpr int Screen = SkinRect::MaxCoordinate;

// The folder the skin is read from, with what its "file" pictures may name.
QString skinFolder()
{
    static const QString folder = [] {
        const QString path = tvl::fuzz::scratchFolder();
        QImage small(3, 2, QImage::Format_ARGB32);
        small.fill(Qt::red);
        check(small.save(path + QStringLiteral("/pic.png"), "PNG"), "the picture file is written");
        check(::mkfifo(QFile::encodeName(path + QStringLiteral("/pipe.png")).constData(), 0600) == 0,
              "the pipe is made");
        QDir(path).mkdir(QStringLiteral("folder.png"));
        return path;
    }();
    return folder;
}

bool rectOnScreen(const SkinRect &r)
{
    return r.left >= -Screen && r.left <= Screen && r.top >= -Screen && r.top <= Screen && r.width() >= 0 &&
           r.width() <= Screen && r.height() >= 0 && r.height() <= Screen;
}

void checkObject(const SkinObject &object, const SkinDocument &doc)
{
    check(rectOnScreen(object.Rect()), "a rectangle lies within a screen's range");
    check(object.formLook().radius >= 0 && object.formLook().radius <= Screen, "a form's radius is in range");
    check(object.SliderMin() <= object.SliderMax(), "a slider's range is not reversed");
    check(object.SliderPosition() >= object.SliderMin() && object.SliderPosition() <= object.SliderMax(),
          "a slider's position lies within its range");
    const SkinPictureRef picture = object.Picture();
    if (!picture.isNull()) {
        check(picture.picture < doc.pictures.Count(), "a picture reference names a picture");
        check(rectOnScreen(picture.source), "a cut-out lies within a screen's range");
        check(doc.pictures.Item(picture.picture).Image().rect().contains(picture.source.toQRect()),
              "a cut-out lies within its picture");
    }
    for (int i = 0; i < object.Count(); ++i)
        checkObject(*object.ItemAt(i), doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = skinFolder();
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    SkinDocument doc;
    try {
        doc = SkinDocument::parse(json, folder);
    } catch (const Error &error) {
        check(!error.message().isEmpty(), "a refused skin gives its reason");
        return 0;
    }
    for (int i = 0; i < doc.pictures.Count(); ++i) {
        const QImage image = doc.pictures.Item(i).Image();
        check(!image.isNull(), "every picture has its image");
    }
    check(doc.forms.Count() > 0, "a skin has a form");
    for (int i = 0; i < doc.forms.Count(); ++i)
        checkObject(*doc.forms.ItemAt(i), doc);
    return 0;
}
