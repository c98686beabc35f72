/*
 * Private helpers of TVLFunction: escaping quotes in text, opening the database named by DbName,
 * and choosing defaults from the Playlist* settings. When an entry carries no mix time, mix style
 * or EQ style of its own, the instance's settings supply one.
 */
#include "library/TVLFunction.h"

#include "library/TVLFunctionSupport.h"

#include "foundation/Mod_API.h"
#include "foundation/PhoneticKey.h"
#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace tvl {

using namespace detail;

QString TVLFunction::EscapeQuote(const QString &text)
{
    QString out = text;
    // Each single quote becomes an asterisk rather than being doubled, e.g. O'Neil gives O*Neil.
    out.replace(QLatin1Char('\''), QLatin1Char('*'));
    return out;
}

jet::Database TVLFunction::openDatabase() const
{
    // Each call opens a new handle on DbName; nothing is cached between calls.
    return jet::Database(DbName);
}

qint32 TVLFunction::DefaultMixTime(qint32 mixTime) const
{
    if (mixTime != 0)
        return mixTime;
    // Zero falls back to PlaylistDealultMixTime, e.g. 5000; a setting below 1 yields 0.
    return PlaylistDealultMixTime >= 1 ? PlaylistDealultMixTime : 0;
}

std::shared_ptr<TVLMixStyle> TVLFunction::MixStyleOrDefault(const std::shared_ptr<TVLMixStyle> &style,
                                                            bool mixIn) const
{
    if (style && style->IsMix)
        return style;
    const QString def = mixIn ? PlaylistDefaultMixStyleIN : PlaylistDefaultMixStyleOUT;
    // The setting text null returns the given style as is, even when it is empty or not a mix.
    if (def == QLatin1String("null"))
        return style;
    return MixStyleSplit(def);
}

std::shared_ptr<TvlEQStyle> TVLFunction::EQStyleOrDefault(const std::shared_ptr<TvlEQStyle> &style) const
{
    if (style && style->IsEq)
        return style;
    return EQStyleSplit(PlaylistDefaultEQ);
}

} // namespace tvl
