/*
 * Renders one skin form offscreen into an image, and optionally writes it as a PNG. renderSkinForm
 * builds a Skin, loading a file only when a path is given, and sizes a hidden host widget from the
 * options or from the form's rectangle. It then applies the general skin, optionally adds sample
 * controls, applies the named form, and grabs the widget. writeSkinFormPng renders first and
 * creates the target folder only after rendering has succeeded.
 */
#include "tests/skin/SkinViewer.h"

#include "platform/skin/Skin.h"
#include "platform/skin/SkinLabel.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace tvl::test {

namespace {

// The grid is built with host as its parent, so the layout and every control belong to host and go
// away with it. Rows 0 to 3 hold the fields, the check box and the progress bar. Row 4 is an empty
// stretch that pushes the button row (row 5) to the bottom, and column 1 takes the spare width.
void addSampleControls(QWidget *host)
{
    auto *grid = new QGridLayout(host);
    grid->setContentsMargins(18, 22, 18, 16);
    grid->setVerticalSpacing(10);
    grid->addWidget(new skin::SkinLabel(QStringLiteral("Server-Port:"), host), 0, 0);
    grid->addWidget(new QLineEdit(QStringLiteral("4545"), host), 0, 1, 1, 2);
    grid->addWidget(new skin::SkinLabel(QStringLiteral("Datenbank:"), host), 1, 0);
    // The read-only field is there so the picture also shows how the skin draws a locked edit.
    auto *locked = new QLineEdit(QStringLiteral("/var/lib/tavolier/tavolier.mdb"), host);
    locked->setReadOnly(true);
    grid->addWidget(locked, 1, 1, 1, 2);
    auto *check = new QCheckBox(QStringLiteral("Doppelte Dateien in Papierkorb schieben"), host);
    check->setChecked(true);
    grid->addWidget(check, 2, 0, 1, 3);
    auto *progress = new QProgressBar(host);
    progress->setValue(62);
    grid->addWidget(progress, 3, 0, 1, 3);
    grid->setRowStretch(4, 1);
    // This layout is made without a parent; the addLayout call below puts it into the grid.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(new QPushButton(QStringLiteral("Abbrechen"), host));
    auto *start = new QPushButton(QStringLiteral("Start >"), host);
    start->setDefault(true);
    buttons->addWidget(start);
    grid->addLayout(buttons, 5, 0, 1, 3);
    grid->setColumnStretch(1, 1);
}

} // namespace

QImage renderSkinForm(const QString &skinPath, const QString &formName, const SkinRenderOptions &options)
{
    skin::Skin skin;
    // An empty path skips loading and keeps the built-in skin, so a load error can only come from
    // a named file.
    if (!skinPath.isEmpty() && !skin.LoadSkin(skinPath))
        throw skin::Error(skin.LastError());
    const skin::SkinObject *form = skin.SkinForms().Item(formName);

    QWidget host;
    // The widget is shown further down so its layout and styles take effect, but this attribute
    // keeps it off the screen.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    QSize size = options.size;
    // QSize::isEmpty is true when either side is 0 or less, so a requested 0x300 also falls back.
    // A form rectangle with a zero side gives 400 x 240.
    if (size.isEmpty())
        size = form->Rect().width() > 0 && form->Rect().height() > 0 ? form->Rect().toQRect().size()
                                                                     : QSize(400, 240);
    host.resize(size);
    skin.ApplySkin(&host);
    // The controls go in before ApplySkinForm, so the form is applied to a host that already holds
    // them.
    if (options.sampleControls)
        addSampleControls(&host);
    skin.ApplySkinForm(&host, formName);
    host.show();
    // The image is taken before host, a local widget, is destroyed at the end of this function.
    return host.grab().toImage();
}

void writeSkinFormPng(const QString &skinPath, const QString &formName, const QString &pngPath,
                      const SkinRenderOptions &options)
{
    const QImage image = renderSkinForm(skinPath, formName, options);
    // The mkpath result is not checked; a folder that cannot be made shows up as the save failure
    // below.
    QDir().mkpath(QFileInfo(pngPath).absolutePath());
    if (!image.save(pngPath, "PNG"))
        throw skin::Error(QStringLiteral("cannot write %1").arg(pngPath));
}

} // namespace tvl::test
