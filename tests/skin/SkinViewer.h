#pragma once
// Renders one form of a skin file into a picture, offscreen: the form is put
// onto a plain widget of the form's size, as a program's window would show it.
#include <QImage>
#include <QSize>
#include <QString>

namespace tvl::test {

struct SkinRenderOptions {
    // Size of the rendered widget; empty: the form's own size (or 400 x 240
    // for a form that gives none).
    QSize size;
    // Puts a few standard controls (labels, text boxes, a check box, a
    // progress bar, buttons) under the form first, to show how the skin styles
    // a tool window's own controls.
    bool sampleControls = false;
};

// skinPath empty: the default skin built into the program. Throws
// tvl::skin::Error when the skin cannot be loaded or lacks the form.
QImage renderSkinForm(const QString &skinPath, const QString &formName,
                      const SkinRenderOptions &options = {});

// renderSkinForm, written as a PNG file (folders made as needed); throws
// tvl::skin::Error when the file cannot be written.
void writeSkinFormPng(const QString &skinPath, const QString &formName, const QString &pngPath,
                      const SkinRenderOptions &options = {});

} // namespace tvl::test
