#pragma once
// The steps of a file replacement at which a test stops it (as a kill or a
// failure would), each with a name for the test's messages.
#include "platform/shell/ReplacementFile.h"

namespace tvl::test {

struct ReplacementStep {
    shell::ReplacementFile::Step step;
    const char *name;
};

inline constexpr ReplacementStep kReplacementSteps[] = {
    {shell::ReplacementFile::Created, "before the copy"},
    {shell::ReplacementFile::Copied, "after the copy, before the time"},
    {shell::ReplacementFile::Timed, "after the time, before the sync"},
    {shell::ReplacementFile::Synced, "after the sync, before the rename"},
    {shell::ReplacementFile::Renamed, "after the rename"},
};

} // namespace tvl::test
