#pragma once
// The small rules the jingle slots and panels share: value ranges, the
// percent text, the balance a player gets, an entry's command text and the
// slider reset of a right click.
#include "platform/vbrt/Dictionary.h"

#include <QString>

#include <optional>

namespace tvl::jingles {

constexpr qint32 kMaxVolume = 10000;
constexpr qint32 kMinBalance = 1;
constexpr qint32 kMaxBalance = 10000;
constexpr qint32 kCentreBalance = 5000;
constexpr qint32 kMaxSlotCount = 32; // N: slots 0 to N play the jingle list
constexpr qint32 kEndlessLoops = 9999;

qint32 clampVolume(qint32 volume);
qint32 clampBalance(qint32 balance);

// "75 %" for 7500: the whole percent of the volume.
QString percentText(qint32 volume);

// What a player gets for a balance of 1 to 10000: (balance - 5000) / divisor,
// rounded halves to even, within the player's -10000 to 10000; nothing for a
// divisor of 0.
std::optional<qint32> playerBalance(qint32 balance, qint32 divisor);

// An entry's command text ("&balance=7000&loop=3") as keys and values in
// text order. Pieces without exactly one "=" are left out; a key given twice
// keeps its first value.
vbrt::Dictionary<QString> commandMap(const QString &command);

// The whole number a key holds (its text's leading number, rounded); 0 when
// the key is missing, empty or out of range.
qint32 wholeValue(const vbrt::Dictionary<QString> &map, const QString &key);

// Where a right click puts a slider: the balance to the centre, the volume
// to the suite's default volume (the slider runs 10000 - volume); any other
// name keeps the value.
qint32 rightClickPosition(const QString &sliderName, qint32 value, qint32 defaultVolume);

} // namespace tvl::jingles
