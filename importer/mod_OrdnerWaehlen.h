#pragma once
// The folder picker: opens at the folder chosen last (or the start folder
// given), shows the path of the folder under the cursor, and returns the
// chosen path or "" on cancel.
#include <QString>

class QFileDialog;
class QWidget;

namespace tvl {

class FolderPicker {
public:
    // prompt "" gives "Wählen Sie einen Ordner:"; styleFlag asks for the plain
    // style that may create folders.
    QString PickFolder(const QString &prompt, QWidget *owner, const QString &startFolder, bool styleFlag);
    QString lastFolder() const { return m_lastFolder; }

private:
    QString m_lastFolder; // lives as long as the picker, set by every choice
};

} // namespace tvl
