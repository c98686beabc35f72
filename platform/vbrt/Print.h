#pragma once
// The text a "Print #" statement writes: items separated by commas start at
// the next print zone (zones are 14 columns wide, starting at column 0); an
// item that runs past its zone pushes the next one to the zone after its end.
// Numbers carry a leading blank for the sign (or "-") and one trailing blank.
#include "platform/vbrt/Variant.h"

#include <QList>
#include <QString>

namespace tvl::vbrt {

constexpr int kPrintZoneWidth = 14;

// One item as Print writes it (Null prints as "Null").
QString printItem(const Variant &item);

// The line for items separated by commas, without the line end.
QString printZones(const QList<Variant> &items);

} // namespace tvl::vbrt
