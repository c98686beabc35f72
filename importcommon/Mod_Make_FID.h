#pragma once
// The track identifier (FID): the decimal text of S * 1000 + C, S the whole
// seconds from 2000-01-01 00:00:00 local wall-clock time to the moment it was
// made, C a per-process counter 0 to 999. Within a process no new FID
// repeats an earlier one: when the counter comes round to a value already used
// in that second, the FID takes the next second.
#include <QDateTime>
#include <QString>

namespace tvl {

// The moment a FID encodes (local wall-clock time); an invalid date when the
// text's number lies beyond the dates a library can hold (after 9999-12-31).
QDateTime FIDToDate(const QString &fid);

// The FID to use for a file whose tag record holds stored (or ""): the
// trimmed stored text when it is all digits and encodes a moment from
// 2001-01-01 up to 30 days after now; otherwise a new FID. Never fails.
QString MakeFID(const QString &stored);
QString MakeFID(const QString &stored, const QDateTime &now);

} // namespace tvl
