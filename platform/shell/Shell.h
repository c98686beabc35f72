#pragma once
// The program folder and the file operations the suite's provisioning needs.
#include <QString>
#include <functional>

namespace tvl::shell {

// The folder of the running program file (no trailing "/"), and the program's
// file name without extension ("Remotegate"). Tests set overrides; an empty
// override goes back to the running program.
QString programFolder();
QString programName();
void setProgramFolderOverride(const QString &folder);
void setProgramNameOverride(const QString &name);

// Copies a file over any file of the target's name. The copy is written
// beside the target and renamed over it, so the target is never half written.
bool copyFile(const QString &source, const QString &target);

// Copies a folder with everything in it into target (created when missing).
bool copyFolder(const QString &source, const QString &target);

// Test seam: while set, a copy whose target makes the function return true
// fails as a refused write or a full disk would.
void setCopyFault(std::function<bool(const QString &target)> fault);

} // namespace tvl::shell
