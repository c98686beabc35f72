#pragma once
// The error number a call raises, for tests of the layers' numbered errors
// (VB run time, database, widgets); 0 when the call raises nothing.
#include <utility>

namespace tvl::test {

template <class E> int numberOf(const E &e)
{
    if constexpr (requires { e.number(); })
        return e.number();
    else if constexpr (requires { e.Number(); })
        return e.Number();
    else
        return e.number;
}

template <class E, class F> int errorNumberOf(F &&call)
{
    try {
        std::forward<F>(call)();
    } catch (const E &e) {
        return numberOf(e);
    }
    return 0;
}

} // namespace tvl::test
