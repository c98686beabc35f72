#pragma once
// A program folder and a data folder of their own inside the benchmark's
// temporary root, so the jobs run exactly as they would on a station.
#include <QString>

namespace tvl::bench {

// Returns the data folder.
QString setUpStationFolders();

} // namespace tvl::bench
