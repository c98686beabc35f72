#pragma once
// The steps of a safe write at which a test stops it (as a kill or a
// failure would), each with a name for the test's messages. Beside and
// Named are met only where a new file is made beside the real one.
#include "platform/safewrite/SafeFile.h"

namespace tvl::test {

struct WriteStep {
    safewrite::SafeFile::Step step;
    const char *name;
};

inline constexpr WriteStep kWriteSteps[] = {
    {safewrite::SafeFile::Locked, "once locked"},
    {safewrite::SafeFile::Beside, "before the new file beside"},
    {safewrite::SafeFile::Journaled, "once the undo is on record"},
    {safewrite::SafeFile::Written, "once written, before the sync"},
    {safewrite::SafeFile::Synced, "once synced"},
    {safewrite::SafeFile::Named, "once the new file has its name beside"},
    {safewrite::SafeFile::Placed, "once placed"},
};

} // namespace tvl::test
