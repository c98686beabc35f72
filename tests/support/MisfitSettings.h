#pragma once
// Stored texts that fit no number setting as they stand. Numbers beyond 32
// bits (as decimals, with an exponent, as hexadecimal) and negative numbers
// give a setting its default where it takes none of them; texts without a
// number read as 0, as the run time reads them, and so give the default
// where 0 does not fit.
#include <QString>
#include <QStringList>

namespace tvl::test {

inline const QStringList kTooLarge = {QStringLiteral("99999999999"), QStringLiteral("-5e9"),
                                      QStringLiteral("1e400"), QStringLiteral("&H1FFFFFFFF")};
inline const QStringList kNegative = {QStringLiteral("-1"), QStringLiteral("-40000.5")};
inline const QStringList kNoNumber = {QStringLiteral("abc"), QString(), QStringLiteral("   ")};

// All of them.
inline QStringList misfitNumbers()
{
    return kTooLarge + kNegative + kNoNumber;
}

} // namespace tvl::test
