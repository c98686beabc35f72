/*
 * Starts the Artgallery program in a fixed order: a failure recorded in the context, the instance
 * guard named "Artgallery" and the CoverBrowser's start can each stop it. Only after all three
 * pass is the window built and shown, and m_failure keeps the reason whenever start returns false.
 */
#include "coverwall/ArtgalleryProgram.h"

#include "coverwall/CoverBrowser.h"
#include "coverwall/frmArtgallery.h"
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"

namespace tvl {

ArtgalleryProgram::ArtgalleryProgram(ProgramContext &context)
    : m_context(context), m_instance(context.dataPath(), QStringLiteral("Artgallery"))
{
}

ArtgalleryProgram::~ArtgalleryProgram() = default;

bool ArtgalleryProgram::start(const QString &commandLine)
{
    m_failure = startFailureOf(m_context);
    if (!m_failure.isEmpty())
        return false;
    if (!m_instance.acquire(commandLine.toUtf8())) {
        m_failure = m_instance.failure();
        return false;
    }
    m_browser = std::make_unique<CoverBrowser>(m_context);
    m_failure = m_browser->start(commandLine);
    if (!m_failure.isEmpty())
        return false;
    m_window = std::make_unique<frmArtgallery>(m_context, *m_browser);
    m_instance.setWindow(m_window.get());
    // Set only after m_browser exists; each message arrives as UTF-8 bytes and selects that cover.
    m_instance.setMessageHandler(
        [this](const QByteArray &message) { m_browser->SelectCover(QString::fromUtf8(message)); });
    m_window->show();
    return true;
}

} // namespace tvl
