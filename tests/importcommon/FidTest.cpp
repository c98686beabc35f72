// Track identifiers: which stored texts are kept, and how new ones are made.
#include "importcommon/Mod_Make_FID.h"

#include <QSet>
#include <gtest/gtest.h>

namespace tvl {
namespace {

const QDateTime kNow(QDate(2026, 12, 12), QTime(21, 0, 0));
// Wall-clock seconds from 2000-01-01 to kNow.
const qint64 kNowSeconds = qint64(QDate(2000, 1, 1).daysTo(kNow.date())) * 86400 + 21 * 3600;

TEST(MakeFIDTest, StoredTextKeptOnlyWhenAllDigitsAndInRange)
{
    const QString latest = QString::number((kNowSeconds + 30 * 86400) * 1000 + 999);
    const QString tooLate = QString::number((kNowSeconds + 30 * 86400 + 1) * 1000);
    struct Case {
        QString stored;
        QString kept; // "" when a new identifier must be made
    };
    const Case cases[] = {
        {QStringLiteral(" 757000000123 "), QStringLiteral("757000000123")},
        {QStringLiteral("31622400000"), QStringLiteral("31622400000")}, // 2001-01-01 00:00:00
        {latest, latest},                                               // exactly 30 days ahead
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("100"), QString()},
        {QStringLiteral("31622399999"), QString()}, // a second before 2001
        {tooLate, QString()},
        {QStringLiteral("abc"), QString()},
        {QStringLiteral("&H1A2B3C4D5E"), QString()},
        {QStringLiteral("7.57E+11"), QString()},
        {QStringLiteral("757000 000123"), QString()},
        {QStringLiteral("757000000123x"), QString()},
        {QStringLiteral("-757000000123"), QString()},
        {QStringLiteral("99999999999999999999999999"), QString()}, // beyond every date: no failure
    };
    for (const Case &c : cases) {
        const QString fid = MakeFID(c.stored, kNow);
        if (!c.kept.isEmpty()) {
            EXPECT_EQ(fid, c.kept) << c.stored.toStdString();
        } else {
            EXPECT_EQ(fid.size(), 12) << c.stored.toStdString();
            EXPECT_EQ(fid.left(9).toLongLong(), kNowSeconds) << c.stored.toStdString();
        }
    }
}

TEST(MakeFIDTest, NewIdentifiersCountUpAndWrapAfter999)
{
    const QString first = MakeFID(QString(), kNow);
    ASSERT_EQ(first.size(), 12);
    EXPECT_EQ(first.toLongLong() / 1000, kNowSeconds);
    QSet<QString> seen{first};
    qint64 previous = first.toLongLong() % 1000;
    for (int i = 1; i < 1000; ++i) {
        const QString fid = MakeFID(QString(), kNow);
        const qint64 counter = fid.toLongLong() % 1000;
        EXPECT_EQ(counter, (previous + 1) % 1000);
        EXPECT_EQ(fid.right(3), QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0')));
        previous = counter;
        seen.insert(fid);
    }
    EXPECT_EQ(seen.size(), 1000);
    // Past the 1000th in one second the counter goes on, the second moves
    // on: thousands of files staged within a second keep distinct identifiers.
    const QString next = MakeFID(QString(), kNow);
    EXPECT_EQ(next.toLongLong(), first.toLongLong() + 1000);
    seen.insert(next);
    for (int i = 1; i < 3000; ++i)
        seen.insert(MakeFID(QString(), kNow));
    EXPECT_EQ(seen.size(), 4000);
    // A later moment whose second is still free uses its own second.
    const QDateTime later = kNow.addSecs(3600);
    EXPECT_EQ(MakeFID(QString(), later).toLongLong() / 1000, kNowSeconds + 3600);
}

TEST(FIDToDateTest, DecodesTheWholeSeconds)
{
    // 757000000 s = 8761 days and 13:46:40, read as wall-clock time.
    EXPECT_EQ(FIDToDate(QStringLiteral("757000000123")),
              QDateTime(QDate(2000, 1, 1).addDays(8761), QTime(13, 46, 40)));
    EXPECT_EQ(FIDToDate(QStringLiteral(" 12999abc")), QDateTime(QDate(2000, 1, 1), QTime(0, 0, 12)));
    EXPECT_EQ(FIDToDate(QStringLiteral("abc")), QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    EXPECT_FALSE(FIDToDate(QStringLiteral("99999999999999999999")).isValid());
}

} // namespace
} // namespace tvl
