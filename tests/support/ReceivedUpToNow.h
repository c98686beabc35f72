#pragma once
// Every message one role of a station double has received so far, proven
// complete: a marker the role sends to itself arrives after every message
// that was sent to it before, so what came before the marker is all of it.
// For tests that check that no further message came; a marker that does not
// come fails the test rather than passing for "nothing came".
#include "tests/support/StationDouble.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tvl::test {

inline QList<ReceivedMessage> receivedUpToNow(StationDouble &station, StationRole role)
{
    constexpr qint32 kMarker = 0x7ffe;
    const auto isMarker = [&](const ReceivedMessage &m) { return m.role == role && m.message == kMarker; };
    const auto markers = [&] {
        return std::count_if(station.received().begin(), station.received().end(), isMarker);
    };
    const auto sent = markers() + 1; // markers of earlier calls are no proof for this one
    station.send(role, station.messageHandle(role), kMarker, 0, 0);
    if (!waitUntil([&] { return markers() == sent; }, 20000)) {
        ADD_FAILURE() << "the marker sent to " << roleName(role).toStdString() << " did not come back";
        return {};
    }
    QList<ReceivedMessage> before;
    qsizetype seen = 0;
    for (const ReceivedMessage &m : station.received(role)) {
        if (!isMarker(m))
            before << m;
        else if (++seen == sent)
            break;
    }
    return before;
}

} // namespace tvl::test
