/*
 * Turns a millisecond count into the time texts of track lengths: FormatMilliseconds splits the
 * count into hours, minutes, seconds and a remainder, and PadNumber zero-fills each part.
 */
#include "foundation/Mod_MilliSecToMin.h"

namespace tvl {

QString PadNumber(qint32 number, qint16 width)
{
    if (width <= 0)
        return {};
    // Three leading zeros cover widths up to four; a wider width keeps the whole text, so
    // PadNumber(5, 6) is "0005".
    const QString text = QStringLiteral("000") + QString::number(qMax(number, 0));
    return text.right(width);
}

QString FormatMilliseconds(qint32 milliseconds, qint16 mode)
{
    qint32 hours = 0, minutes = 0, seconds = 0, rest = milliseconds;
    // A count of 0 or less leaves every part at 0 and rest negative, which PadNumber turns into
    // zeros.
    if (milliseconds > 0) {
        hours = rest / 3600000;
        rest -= hours * 3600000;
        minutes = rest / 60000;
        rest -= minutes * 60000;
        seconds = rest / 1000;
        rest -= seconds * 1000;
    }
    // E.g. 3,725,500 ms gives 1 h, 2 min, 5 s and rest 500: total 62, so mode 3 reads "62:05:50".
    const qint32 total = hours * 60 + minutes;
    // Two digits would drop the hundreds of a track of 100 minutes or more
    // (125 minutes would read "25:00"), so the total minutes are never cut.
    const QString mm = total >= 100 ? QString::number(total) : PadNumber(total, 2);
    const QString ss = PadNumber(seconds, 2);
    switch (mode) {
    case 3:
        return mm + QLatin1Char(':') + ss + QLatin1Char(':') + PadNumber(rest / 10, 2);
    case 7:
        return mm + QLatin1Char(':') + ss + QLatin1Char(':') + PadNumber(rest, 3);
    case 4:
        // Here the minutes count only within the hour.
        if (hours > 0)
            return QString::number(hours) + QStringLiteral("h ") + PadNumber(minutes, 2) + QLatin1Char(':') +
                   ss;
        return PadNumber(minutes, 2) + QLatin1Char(':') + ss;
    default:
        return mm + QLatin1Char(':') + ss;
    }
}

} // namespace tvl
