#pragma once
// "Skip a failing step": handlers whose failing steps are dropped while the
// rest goes on run each step through tryStep.
#include <exception>
#include <utility>

namespace tvl {

// Runs one step; a step that throws is dropped. True when it completed.
template <class F> bool tryStep(F &&step)
{
    try {
        std::forward<F>(step)();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace tvl
