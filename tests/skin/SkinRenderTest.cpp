// Rendering forms of the default skin to PNG files offscreen, as the viewer
// does; the pictures stay in the build tree for a look after the run.
#include "platform/skin/SkinDocument.h"
#include "tests/skin/SkinViewer.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// A name containing a slash, such as "all/X", gives a path in a subfolder under the render folder.
// writeSkinFormPng creates that subfolder.
QString renderPath(const QString &form)
{
    return QDir(QStringLiteral(TVL_SKIN_RENDER_DIR)).filePath(form + QStringLiteral(".png"));
}

// Only every second pixel in each direction is read, so a 400 x 240 image checks 200 x 120 = 24000
// pixels. Repeated ARGB values collapse in the set.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

} // namespace

TEST(SkinRender, JinglePanelAndToolWindowBecomePngFiles)
{
    struct Case {
        const char *form;
        bool samples;
    };
    // Form.Tools is rendered with sample controls; Jingle.Panel is rendered without them.
    for (const Case c : {Case{"Jingle.Panel", false}, Case{"Form.Tools", true}}) {
        SCOPED_TRACE(c.form);
        const QString path = renderPath(QString::fromLatin1(c.form));
        // The old picture is removed first, so a file left by an earlier run cannot pass the load
        // check below.
        QFile::remove(path);
        tvl::test::SkinRenderOptions options;
        options.sampleControls = c.samples;
        // An empty skin path selects the default skin built into the program.
        tvl::test::writeSkinFormPng({}, QString::fromLatin1(c.form), path, options);
        QImage image(path);
        ASSERT_FALSE(image.isNull());
        const tvl::skin::SkinObject *form =
            tvl::skin::SkinDocument::builtIn().forms.Item(QString::fromLatin1(c.form));
        // With no size in the options, the picture takes the form's own rectangle, unless that
        // rectangle has a zero side.
        EXPECT_EQ(image.size(), form->Rect().toQRect().size());
        EXPECT_GT(distinctColours(image), 20) << "the form shows its objects, not a plain fill";
    }
}

TEST(SkinRender, EveryFormOfTheDefaultSkinRenders)
{
    const auto &forms = tvl::skin::SkinDocument::builtIn().forms;
    for (int i = 0; i < forms.Count(); ++i) {
        const QString name = forms.ItemAt(i)->Name();
        SCOPED_TRACE(name.toStdString());
        tvl::test::SkinRenderOptions options;
        // Forms with no objects of their own are rendered on sample controls, so their styling has
        // something to show on.
        options.sampleControls = forms.ItemAt(i)->Count() == 0; // style-only forms show on sample controls
        // EXPECT_NO_THROW records a failing form and lets the loop go on to the rest.
        EXPECT_NO_THROW(
            tvl::test::writeSkinFormPng({}, name, renderPath(QStringLiteral("all/") + name), options));
    }
}

TEST(SkinRender, ViewerReportsAMissingForm)
{
    // The built-in skin skips loading, so the expected Error has to come from the unknown form
    // name.
    EXPECT_THROW(tvl::test::renderSkinForm({}, QStringLiteral("No.Such.Form")), tvl::skin::Error);
}
