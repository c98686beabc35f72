#include "foundation/ProgramContext.h"

#include "foundation/Mod_API.h"

#include <csignal>

namespace tvl {

ProgramContext::ProgramContext() : m_dataPath(GetDataPath()), m_startFailure(DataPathFailure())
{
    // No peer can end the program: a write to a socket or pipe whose other
    // end went away fails with EPIPE (and is handled where it is made)
    // instead of killing the process. Not every write can be told so itself
    // (sendfile cannot). Programs started from here get the default back
    // from Qt's process start.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace tvl
