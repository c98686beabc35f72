/*
 * Fills in the display texts of a catalogue entry. Both description getters hand their own text to
 * one shared helper. The helper turns the escaped line break and the four placeholders into text,
 * and a Null argument shows as empty.
 */
#include "foundation/ConfigObject.h"

namespace tvl {

namespace {

QString fillIn(const QString &text, const vbrt::Variant &S1, const vbrt::Variant &S2, const vbrt::Variant &S3,
               const vbrt::Variant &S4)
{
    if (text.isEmpty() || text == QLatin1String("Null"))
        return QString();
    QString result = text;
    // The line break is replaced before the arguments go in, so an argument that holds the two
    // characters backslash and n keeps them as typed.
    result.replace(QLatin1String("\\n"), QStringLiteral("\n"));
    result.replace(QLatin1String("$1"), ConfigObject::valueText(S1));
    result.replace(QLatin1String("$2"), ConfigObject::valueText(S2));
    result.replace(QLatin1String("$3"), ConfigObject::valueText(S3));
    result.replace(QLatin1String("$4"), ConfigObject::valueText(S4));
    return result;
}

} // namespace

QString ConfigObject::GetDescription(const vbrt::Variant &S1, const vbrt::Variant &S2,
                                     const vbrt::Variant &S3, const vbrt::Variant &S4) const
{
    return fillIn(sDescription, S1, S2, S3, S4);
}

QString ConfigObject::GetDescriptionEx(const vbrt::Variant &S1, const vbrt::Variant &S2,
                                       const vbrt::Variant &S3, const vbrt::Variant &S4) const
{
    return fillIn(sDescriptionEx, S1, S2, S3, S4);
}

QString ConfigObject::valueText(const vbrt::Variant &value)
{
    // A Null would end the caller with "invalid use of Null"; a text to show
    // or store is better off empty.
    return value.isNull() ? QString() : value.toString();
}

} // namespace tvl
