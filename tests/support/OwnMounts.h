#pragma once
// For a test binary whose tests mount file systems of their own: its mount
// namespace (MountNamespace.h) is taken before any test starts a thread, as
// a process with threads cannot leave its namespace. Included, it does so.
#include "tests/support/MountNamespace.h"

#include <gtest/gtest.h>

namespace tvl::test {

class OwnMountsFirst : public ::testing::Environment {
public:
    void SetUp() override { ownMountNamespace(); }
};

inline const auto *const ownMountsFirst = ::testing::AddGlobalTestEnvironment(new OwnMountsFirst);

} // namespace tvl::test
