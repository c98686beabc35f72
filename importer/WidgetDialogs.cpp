#include "importer/WidgetDialogs.h"

#include "importer/frmMsg.h"

#include <QGuiApplication>

#include <cstdio>

namespace tvl {

int WidgetDialogs::ShowMessageBox(const QString &text, int buttons, const QString &title,
                                  const QString &messageId)
{
    // On standard error too: without a screen nobody sees the box.
    std::fprintf(stderr, "Intake: %s\n", qUtf8Printable(QString(text).replace(u'\n', u' ')));
    std::fflush(stderr);
    // Without a screen (Qt's offscreen platform, as a station's scheduled
    // run without a display has it) nobody can click: the box would wait
    // for good, so the question takes the answer of its default button.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return buttons == 4 ? Ja : Ok;
    return tvl::ShowMessageBox(m_context, text, buttons, title, messageId, m_owner);
}

QString WidgetDialogs::PickFolder(const QString &prompt, const QString &startFolder, bool styleFlag)
{
    return m_picker.PickFolder(prompt, m_owner, startFolder, styleFlag);
}

} // namespace tvl
