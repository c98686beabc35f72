#pragma once
// The station database the backup's benchmarks work on: a library of
// tracks, groups, and playlists of entries, every playlist flagged for backup.
#include <QString>

namespace tvl::bench {

struct StationSize {
    int playlists = 1000;
    int entries = 50; // per playlist
    int tracks = 5000;
    int groups = 20;
};

// Fills the station database at path (made by the fixture builder) in one transaction.
void fillStation(const QString &path, const StationSize &size);

} // namespace tvl::bench
