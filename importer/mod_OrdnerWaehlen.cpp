/*
 * Asks for a folder with Qt's non-native folder dialog. m_lastFolder keeps the last choice, and
 * the next call opens there unless it is given a start folder. The function returns the chosen
 * path, cleaned, or an empty string when the user cancels or selects nothing.
 */
#include "importer/mod_OrdnerWaehlen.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>

namespace tvl {

QString FolderPicker::PickFolder(const QString &prompt, QWidget *owner, const QString &startFolder,
                                 bool styleFlag)
{
    if (!startFolder.isEmpty())
        m_lastFolder = startFolder;
    const QString text = prompt.isEmpty() ? QStringLiteral("Wählen Sie einen Ordner:") : prompt;

    QFileDialog dialog(owner, text);
    dialog.setObjectName(QStringLiteral("PickFolder"));
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog, so the status line below works the same everywhere.
    QFileDialog::Options options = QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog;
    // When styleFlag is false, the dialog is read-only, so folders cannot be created or renamed
    // from it.
    if (!styleFlag)
        options |= QFileDialog::ReadOnly;
    dialog.setOptions(options);
    if (!m_lastFolder.isEmpty())
        dialog.setDirectory(m_lastFolder);
    // The folder under the cursor, as a status line below the prompt.
    auto *status = new QLabel(&dialog);
    status->setObjectName(QStringLiteral("status"));
    // The status label goes into the dialog's layout only if the dialog has one. Otherwise it
    // stays a child without a place in the layout.
    if (dialog.layout())
        dialog.layout()->addWidget(status);
    QObject::connect(&dialog, &QFileDialog::currentChanged, status,
                     [status](const QString &path) { status->setText(QDir::toNativeSeparators(path)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    // cleanPath drops any trailing separator and "." or ".." parts before the path is stored and
    // returned.
    const QString chosen = QDir::cleanPath(dialog.selectedFiles().constFirst());
    m_lastFolder = chosen;
    return chosen;
}

} // namespace tvl
