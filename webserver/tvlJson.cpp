/*
 * Writes the stored pairs as one flat JSON object, every value as a quoted string, and keeps the
 * text until makeJson runs again.
 */
#include "webserver/tvlJson.h"

#include "webserver/JSON.h"
#include "webserver/cStringBuilder.h"

namespace tvl {

void tvlJson::Add(const QString &key, const QString &value)
{
    m_pairs.Item(key) = value;
}

void tvlJson::makeJson()
{
    cStringBuilder out;
    out.Append(QLatin1Char('{'));
    bool first = true;
    // Members come in the dictionary's iteration order; a comma goes before each but the first,
    // and an empty map gives "{}".
    for (const auto &[key, value] : m_pairs) {
        if (!first)
            out.Append(QLatin1Char(','));
        first = false;
        out.Append(QLatin1Char('"'));
        out.Append(JsonEscape(key));
        out.Append(QStringLiteral("\":\""));
        // Values are always quoted, so a number is written as text.
        out.Append(JsonEscape(value));
        out.Append(QLatin1Char('"'));
    }
    out.Append(QLatin1Char('}'));
    m_data = out.toString();
}

} // namespace tvl
