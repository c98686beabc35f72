#pragma once
// What a benchmark of interleaved rounds prints and sums up: the machine's
// load beside each round, and the median of a side's figures.
#include <QString>

#include <vector>

namespace tvl::bench {

// The load averages over 1, 5 and 15 minutes ("?" where they cannot be read).
QString machineLoad();
double median(std::vector<double> values);

} // namespace tvl::bench
