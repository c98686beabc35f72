#include "importer/WidgetDialogs.h"

#include "importer/frmMsg.h"

namespace tvl {

int WidgetDialogs::ShowMessageBox(const QString &text, int buttons, const QString &title,
                                  const QString &messageId)
{
    return tvl::ShowMessageBox(m_context, text, buttons, title, messageId, m_owner);
}

QString WidgetDialogs::PickFolder(const QString &prompt, const QString &startFolder, bool styleFlag)
{
    return m_picker.PickFolder(prompt, m_owner, startFolder, styleFlag);
}

} // namespace tvl
