#pragma once
// Start of the server program: one instance per data folder
// (foundation/SingleInstance), the web user tables and list, then the window.
#include "foundation/ProgramContext.h"
#include "webserver/WebserverServices.h"

#include <QString>

#include <memory>

namespace tvl {

namespace WebserverGlobal {
// The start procedure on the program's context and the services on its
// station database; returns the program's exit code once the window closed.
int Main(ProgramContext &context, std::unique_ptr<WebserverServices> services);
} // namespace WebserverGlobal

} // namespace tvl
