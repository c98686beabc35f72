#pragma once
// Every message one role of a station double has received so far, proven
// complete: a marker the role sends to itself arrives after every message
// that was sent to it before, so what came before the marker is all of it.
// For tests that check that no further message came.
#include "tests/support/StationDouble.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>

namespace tvl::test {

inline QList<ReceivedMessage> receivedUpToNow(StationDouble &station, StationRole role)
{
    constexpr qint32 kMarker = 0x7ffe;
    station.send(role, station.messageHandle(role), kMarker, 0, 0);
    const auto isMarker = [&](const ReceivedMessage &m) { return m.role == role && m.message == kMarker; };
    if (!waitUntil(
            [&] { return std::any_of(station.received().begin(), station.received().end(), isMarker); },
            10000))
        return {};
    QList<ReceivedMessage> before;
    for (const ReceivedMessage &m : station.received(role)) {
        if (isMarker(m))
            break;
        before << m;
    }
    return before;
}

} // namespace tvl::test
