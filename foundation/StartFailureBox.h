#pragma once
// For programs with windows: a failed start is shown in a message box too,
// unless nobody could see it (offscreen). Called at the start of main.
namespace tvl {

void showStartFailuresInWindows();

} // namespace tvl
