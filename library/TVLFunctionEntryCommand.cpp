// The command text of a playlist entry.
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

// Returns the same map it changed, so several additions can be chained in one expression.
CommandMap &TVLFunction::CommandMapAdd(CommandMap &mDict, const QString &sKey, const QString &sItem) const
{
    mDict.Item(sKey) = sItem;
    return mDict;
}

// Pieces are split on "&", then on "="; a piece that does not give exactly two parts is dropped,
// so "a=1&b&c=2=3" yields only a=1.
CommandMap TVLFunction::CommandToMap(const QString &sCmd) const
{
    CommandMap map;
    for (const QString &piece : vbrt::Split(sCmd, QStringLiteral("&"))) {
        const QStringList pair = vbrt::Split(piece, QStringLiteral("="));
        if (pair.size() == 2)
            map.Add(pair[0], pair[1]);
    }
    return map;
}

// Every pair is written with a leading "&", so the text starts with one; values are trimmed and
// keys are not, so {a: " 1 "} gives "&a=1".
QString TVLFunction::MapToCommand(const CommandMap &mDict) const
{
    QString text;
    for (const auto &[key, value] : mDict)
        text += QLatin1Char('&') + key + QLatin1Char('=') + vbrt::Trim(value);
    return text;
}

} // namespace tvl
