// Mix and EQ style texts: split, scaled and joined again.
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

// Fewer than five items give a blank style with IsMix unset; exactly six take the sixth as
// MixType, while five, or more than six, read the first five and leave MixType 0.
// "100,200,300,400,80" gives times 100 to 400, volume 80 and type 0.
std::shared_ptr<TVLMixStyle> TVLFunction::MixStyleSplit(const QVariant &vMix) const
{
    const QStringList items = vbrt::Split(styleText(vMix), QStringLiteral(","));
    auto style = std::make_shared<TVLMixStyle>();
    if (items.size() < 5)
        return style;
    // Every item is read before the style is filled, so an overflow leaves
    // no half-made style behind.
    const QList<qint32> n = styleNumbers(items.mid(0, items.size() == 6 ? 6 : 5));
    style->MixTime1 = n[0];
    style->MixTime2 = n[1];
    style->MixTime3 = n[2];
    style->MixTime4 = n[3];
    style->MixVolume = n[4];
    style->MixType = n.size() == 6 ? n[5] : 0;
    style->IsMix = true;
    return style;
}

std::shared_ptr<TVLMixStyle>
TVLFunction::MixStyleComputeTime(qint32 LMixTime, const std::shared_ptr<TVLMixStyle> &cMixStyle) const
{
    if (!cMixStyle)
        throw objectNotSet();
    // Times are scaled by LMixTime/10000 and rounded down: 5000 and 333 give floor(166.5) = 166,
    // and -333 gives -167. A result outside the qint32 range throws overflow.
    const double factor = double(LMixTime) / 10000.0;
    const auto scaled = [factor](qint32 t) {
        const double v = std::floor(factor * double(t));
        if (v < double(std::numeric_limits<qint32>::min()) || v > double(std::numeric_limits<qint32>::max()))
            throw vbrt::Error::overflow();
        return qint32(v);
    };
    // All four are scaled before the style is made, so an overflow leaves nothing half filled.
    const qint32 t1 = scaled(cMixStyle->MixTime1);
    const qint32 t2 = scaled(cMixStyle->MixTime2);
    const qint32 t3 = scaled(cMixStyle->MixTime3);
    const qint32 t4 = scaled(cMixStyle->MixTime4);
    // The new style holds only the four times; volume, type and the flags keep their defaults.
    auto style = std::make_shared<TVLMixStyle>();
    style->MixTime1 = t1;
    style->MixTime2 = t2;
    style->MixTime3 = t3;
    style->MixTime4 = t4;
    return style;
}

QString TVLFunction::MixStyleToString(const std::shared_ptr<TVLMixStyle> &cMixStyle) const
{
    if (!cMixStyle)
        throw objectNotSet();
    // Only the four times and the volume are written, so a sixth MixType item does not survive a
    // save.
    return joinNumbers({cMixStyle->MixTime1, cMixStyle->MixTime2, cMixStyle->MixTime3, cMixStyle->MixTime4,
                        cMixStyle->MixVolume});
}

std::shared_ptr<TvlEQStyle> TVLFunction::EQStyleSplit(const QVariant &vEQ) const
{
    const QStringList items = vbrt::Split(styleText(vEQ), QStringLiteral(","));
    auto style = std::make_shared<TvlEQStyle>();
    // Anything but exactly five items gives a blank style with IsEq unset.
    if (items.size() != 5)
        return style;
    const QList<qint32> v = styleNumbers(items);
    style->EqOn = v[0];
    style->band1 = v[1];
    style->band2 = v[2];
    style->band3 = v[3];
    style->band4 = v[4];
    style->IsEq = true;
    return style;
}

QString TVLFunction::EQStyleToString(const std::shared_ptr<TvlEQStyle> &cEQStyle) const
{
    if (!cEQStyle)
        throw objectNotSet();
    // Uses the same order that EQStyleSplit reads, so a written text reads back into the same
    // values.
    return joinNumbers({cEQStyle->EqOn, cEQStyle->band1, cEQStyle->band2, cEQStyle->band3, cEQStyle->band4});
}

} // namespace tvl
