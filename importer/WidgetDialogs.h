#pragma once
// The importer's questions answered by its windows: frmMsg and the folder picker.
// Every message is said on standard error too; without a screen a message
// box is not shown and its question takes the answer of its default button.
#include "importer/ImporterDialogs.h"
#include "importer/mod_OrdnerWaehlen.h"

#include <QPointer>
#include <QWidget>

namespace tvl {

class ProgramContext;

class WidgetDialogs : public ImporterDialogs {
public:
    explicit WidgetDialogs(ProgramContext &context) : m_context(context) {}
    void setOwner(QWidget *owner) { m_owner = owner; }

    int ShowMessageBox(const QString &text, int buttons, const QString &title,
                       const QString &messageId) override;
    QString PickFolder(const QString &prompt, const QString &startFolder, bool styleFlag) override;

private:
    ProgramContext &m_context;
    QPointer<QWidget> m_owner;
    FolderPicker m_picker;
};

} // namespace tvl
