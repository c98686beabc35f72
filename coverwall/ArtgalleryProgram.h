#pragma once
// The running cover browser: one instance per data folder. The first start
// shows the window; a later start hands its command line (the entry to
// select) to the running instance, which selects that entry, and ends.
#include "foundation/SingleInstance.h"

#include <QString>
#include <memory>

namespace tvl {

class CoverBrowser;
class ProgramContext;
class frmArtgallery;

class ArtgalleryProgram {
public:
    explicit ArtgalleryProgram(ProgramContext &context);
    ~ArtgalleryProgram();

    // Shows the window of the first instance and returns true; false when
    // another instance runs (the command line then went to it), or when the
    // program cannot start (failure() says why).
    bool start(const QString &commandLine);
    // Why the last start could not go on: the data folder or the instance
    // lock; empty when it started or handed its command line on.
    const QString &failure() const { return m_failure; }

    frmArtgallery *window() const { return m_window.get(); }

private:
    ProgramContext &m_context;
    SingleInstance m_instance;
    std::unique_ptr<CoverBrowser> m_browser;
    std::unique_ptr<frmArtgallery> m_window;
    QString m_failure;
};

} // namespace tvl
