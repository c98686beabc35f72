#pragma once
// Start of the server program: one instance per data folder (foundation/SingleInstance), the web user
// tables and list, then the window.
#include "webserver/WebserverServices.h"

#include <QString>

#include <memory>

namespace tvl {

// Keeps a program to one instance per data folder. The first instance holds
// a lock file in the data folder and listens on a local socket; a second
// start finds the lock taken, asks the first to bring its window forward and
// ends.
namespace WebserverGlobal {
// The start procedure; returns the program's exit code once the window closed.
int Main(std::unique_ptr<WebserverServices> services);
} // namespace WebserverGlobal

} // namespace tvl
