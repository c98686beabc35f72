#include "importcommon/Mod_Make_FID.h"

#include <QtGlobal>
#include <array>
#include <atomic>
#include <mutex>
#include <unistd.h>

namespace tvl {

namespace {

const QDate kFidEpoch(2000, 1, 1);
constexpr qint64 kEarliestKept = 366LL * 86400;   // 2001-01-01 00:00:00
constexpr qint64 kLatestSeconds = 315537897599LL; // 9999-12-31 23:59:59

// Wall-clock seconds since the FID epoch: the local date and time read as
// they stand, without time-zone or daylight-saving correction.
qint64 wallSeconds(const QDateTime &moment)
{
    return qint64(kFidEpoch.daysTo(moment.date())) * 86400 + moment.time().msecsSinceStartOfDay() / 1000;
}

// The counter starts from a value taken from the process id, so two
// programs making identifiers in the same second do not collide.
std::atomic<unsigned> &counter()
{
    static std::atomic<unsigned> value(unsigned(::getpid()) % 1000);
    return value;
}

// The second each counter value was last used with. More than 1000 new
// identifiers within one second would repeat the first ones, and the commit
// would take different files for duplicates of each other; such a value
// moves on to the next second instead.
struct IssuedSeconds {
    std::mutex mutex;
    std::array<qint64, 1000> second;
    IssuedSeconds() { second.fill(-1); }
};

qint64 uniqueSecond(unsigned counterValue, qint64 seconds)
{
    static IssuedSeconds issued;
    const std::lock_guard<std::mutex> lock(issued.mutex);
    qint64 &last = issued.second[counterValue];
    if (seconds <= last)
        seconds = last + 1;
    last = seconds;
    return seconds;
}

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

QDateTime FIDToDate(const QString &fid)
{
    // The number at the start of the text; the FID's own digits only.
    const QString text = fid.trimmed();
    qsizetype end = 0;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
        ++end;
    if (end > 18)
        return QDateTime();
    const qint64 seconds = end == 0 ? 0 : text.left(end).toLongLong() / 1000;
    if (seconds > kLatestSeconds)
        return QDateTime();
    const QDate date = kFidEpoch.addDays(seconds / 86400);
    return QDateTime(date, QTime(0, 0).addSecs(int(seconds % 86400)));
}

QString MakeFID(const QString &stored)
{
    return MakeFID(stored, QDateTime::currentDateTime());
}

QString MakeFID(const QString &stored, const QDateTime &now)
{
    const QString t = stored.trimmed();
    // Only digits count as an identifier: hexadecimal, exponents and other
    // characters would decode to a moment the digits do not show.
    if (allDigits(t) && t.size() <= 18) {
        const qint64 seconds = t.toLongLong() / 1000;
        if (seconds >= kEarliestKept && seconds <= wallSeconds(now) + 30LL * 86400)
            return t;
    }
    // After 999 the counter starts again at 0.
    const unsigned c = counter().fetch_add(1) % 1000;
    return QString::number(uniqueSecond(c, wallSeconds(now)) * 1000 + c);
}

} // namespace tvl
