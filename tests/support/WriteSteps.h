#pragma once
// The steps of a safe write at which a test stops it (as a kill or a
// failure would), each with a name for the test's messages. Beside and
// Named are met only where a new file is made beside the real one.
#include "platform/shell/SafeFile.h"

namespace tvl::test {

struct WriteStep {
    shell::SafeFile::Step step;
    const char *name;
};

inline constexpr WriteStep kWriteSteps[] = {
    {shell::SafeFile::Locked, "once locked"},
    {shell::SafeFile::Beside, "before the new file beside"},
    {shell::SafeFile::Journaled, "once the undo is on record"},
    {shell::SafeFile::Written, "once written, before the sync"},
    {shell::SafeFile::Synced, "once synced"},
    {shell::SafeFile::Named, "once the new file has its name beside"},
    {shell::SafeFile::Placed, "once placed"},
};

} // namespace tvl::test
