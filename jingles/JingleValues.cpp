/*
 * Stateless helpers shared by the slots and the panels; every range comes from the header's
 * constants. Volume runs from 0 to 10000, and balance from 1 to 10000 with 5000 at the centre.
 */
#include "jingles/JingleValues.h"

#include "foundation/StepGuard.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Strings.h"

#include <QtGlobal>

namespace tvl::jingles {

qint32 clampVolume(qint32 volume)
{
    return qBound(0, volume, kMaxVolume);
}

qint32 clampBalance(qint32 balance)
{
    return qBound(kMinBalance, balance, kMaxBalance);
}

QString percentText(qint32 volume)
{
    // Integer division truncates: 7599 gives "75 %", and 99 gives "0 %".
    return QString::number(clampVolume(volume) / 100) + QStringLiteral(" %");
}

std::optional<qint32> playerBalance(qint32 balance, qint32 divisor)
{
    if (divisor == 0)
        return std::nullopt;
    // For example, 5001 with divisor 2 gives 0.5, which rounds to 0, and 5003 gives 1.5, which
    // rounds to 2. A negative divisor flips the sign.
    const double value = vbrt::roundHalfEven(double(balance - kCentreBalance) / divisor);
    return qint32(qBound(-10000.0, value, 10000.0));
}

vbrt::Dictionary<QString> commandMap(const QString &command)
{
    vbrt::Dictionary<QString> map;
    if (command.isEmpty())
        return map;
    for (const QString &piece : vbrt::Split(command, QStringLiteral("&"))) {
        const QStringList pair = vbrt::Split(piece, QStringLiteral("="));
        if (pair.size() == 2 && !map.Exists(pair[0]))
            map.Add(pair[0], pair[1]);
    }
    return map;
}

qint32 wholeValue(const vbrt::Dictionary<QString> &map, const QString &key)
{
    qint32 value = 0;
    // A failing conversion leaves the value at 0.
    tryStep([&] { value = vbrt::CLng(vbrt::Val(map.value(key))); });
    return value;
}

qint32 rightClickPosition(const QString &sliderName, qint32 value, qint32 defaultVolume)
{
    if (sliderName.compare(QLatin1String("Slider.Balance"), Qt::CaseInsensitive) == 0)
        return kCentreBalance;
    if (sliderName.compare(QLatin1String("Slider.Volume"), Qt::CaseInsensitive) == 0)
        return kMaxVolume - clampVolume(defaultVolume);
    return value;
}

} // namespace tvl::jingles
