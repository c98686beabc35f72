/*
 * Shows the script evaluator's dialogs as modal Qt boxes with no parent window; each call blocks
 * until the user closes the box.
 */
#include "webserver/ScriptMessageBoxes.h"

#include <QInputDialog>
#include <QMessageBox>

namespace tvl {

void ScriptMessageBoxes::information(const QString &text, const QString &caption)
{
    QMessageBox::information(nullptr, caption, text);
}

void ScriptMessageBoxes::warning(const QString &text, const QString &caption)
{
    QMessageBox::warning(nullptr, caption, text);
}

QString ScriptMessageBoxes::input(const QString &prompt, const QString &title, const QString &preset)
{
    // Qt takes the title before the prompt. A cancelled box gives the empty text.
    return QInputDialog::getText(nullptr, title, prompt, QLineEdit::Normal, preset);
}

} // namespace tvl
