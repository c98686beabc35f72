/*
 * Walks every descendant widget of the window and gives each recognised control a style sheet of
 * its own, built from the skin's edit or read-only colours; other widgets are left alone. Each
 * call replaces the control's previous sheet, so calling it again after a skin change restyles
 * without stacking rules.
 */
#include "platform/skin/SkinColors.h"

#include "platform/skin/Skin.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextEdit>

namespace tvl::skin {

namespace {
// A rule scoped to one class: "QLineEdit" with black on white gives "QLineEdit { color: #000000;
// background-color: #ffffff; }"; name() drops alpha.
QString colours(const char *selector, const QColor &fore, const QColor &back)
{
    return QStringLiteral("%1 { color: %2; background-color: %3; }")
        .arg(QLatin1String(selector), fore.name(), back.name());
}
} // namespace

void ApplySkinColors(QWidget *window, const Skin &skin)
{
    if (!window)
        return;
    for (QWidget *control : window->findChildren<QWidget *>()) {
        bool locked = false;
        const char *selector = nullptr;
        if (auto *edit = qobject_cast<QLineEdit *>(control)) {
            // Checked on the parent because findChildren also returns the combo's inner edit.
            if (qobject_cast<QComboBox *>(edit->parentWidget()))
                continue; // the combo box colours its own edit field
            locked = edit->isReadOnly();
            selector = "QLineEdit";
        } else if (auto *text = qobject_cast<QTextEdit *>(control)) {
            locked = text->isReadOnly();
            selector = "QTextEdit";
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
            locked = plain->isReadOnly();
            selector = "QPlainTextEdit";
        } else if (qobject_cast<QComboBox *>(control)) {
            locked = control->property("Locked").toBool();
            selector = "QComboBox";
        } else if (qobject_cast<QProgressBar *>(control)) {
            // The groove takes the read-only background and the filled chunk the read-only
            // foreground.
            control->setStyleSheet(
                QStringLiteral("QProgressBar { background-color: %1; } "
                               "QProgressBar::chunk { background-color: %2; }")
                    .arg(skin.ReadOnlyBackColor().name(), skin.ReadOnlyForeColor().name()));
            continue;
        } else {
            continue;
        }
        control->setStyleSheet(locked ? colours(selector, skin.ReadOnlyForeColor(), skin.ReadOnlyBackColor())
                                      : colours(selector, skin.EditForeColor(), skin.EditBackColor()));
    }
}

} // namespace tvl::skin
