#include "platform/vbrt/Variant.h"

#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"

#include <cmath>
#include <cstdint>

namespace tvl::vbrt {

namespace {
// Merges several lambdas into one callable that has all their call operators, for std::visit; the
// deduction guide lets Visitor{...} be written without template arguments.
template <class... F> struct Visitor : F... {
    using F::operator()...;
};
template <class... F> Visitor(F...) -> Visitor<F...>;

// A text that CDbl accepts: optional blanks, one number, optional blanks.
bool parseNumber(const QString &text, double *out)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // A null out pointer only tests the text, as isNumeric does.
    if (ok && out)
        *out = v;
    return ok;
}
} // namespace

QString numberText(double value)
{
    // Whole numbers below 1e15 in size print through qint64 without a decimal part, e.g. 3.0 gives
    // "3" and -42.0 gives "-42"; the bound keeps the cast within qint64's range.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    // Other values get 15 significant digits; upper-casing turns an exponent such as 1e+20 into
    // 1E+20.
    QString text = QString::number(value, 'g', 15).toUpper();
    return text;
}

Variant::Variant(long long v)
{
    // Values within 32 bits stay Long; 3000000000 becomes the Double 3e9.
    if (v >= INT32_MIN && v <= INT32_MAX)
        m_value = static_cast<qint32>(v);
    else
        m_value = static_cast<double>(v);
}

Variant Variant::Null()
{
    Variant v;
    // Default construction leaves EmptyTag, so Null has to set its tag explicitly.
    v.m_value = NullTag{};
    return v;
}

Variant::Type Variant::type() const
{
    return std::visit(Visitor{[](EmptyTag) { return Type::Empty; }, [](NullTag) { return Type::Null; },
                              [](bool) { return Type::Boolean; }, [](qint32) { return Type::Long; },
                              [](double) { return Type::Double; },
                              [](const QString &) { return Type::String; },
                              [](const QDateTime &) { return Type::Date; }},
                      m_value);
}

bool Variant::isNumeric() const
{
    // A text is numeric only when parseNumber reads it: " 12.5 " is, "12a" is not.
    if (const auto *s = std::get_if<QString>(&m_value))
        return parseNumber(*s, nullptr);
    const Type t = type();
    // Every other alternative counts except Null and Date, i.e. Empty, Boolean, Long and Double.
    return t != Type::Null && t != Type::Date;
}

QString Variant::toString() const
{
    return std::visit(
        Visitor{[](EmptyTag) { return QString(); },
                [](NullTag) -> QString { throw Error::invalidUseOfNull(); },
                [](bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); },
                [](qint32 v) { return QString::number(v); }, [](double v) { return numberText(v); },
                [](const QString &s) { return s; },
                [](const QDateTime &d) { return d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }},
        m_value);
}

double Variant::toDouble() const
{
    // True gives -1, a Date always raises 13, and a text must pass parseNumber.
    return std::visit(Visitor{[](EmptyTag) { return 0.0; },
                              [](NullTag) -> double { throw Error::invalidUseOfNull(); },
                              [](bool b) { return b ? -1.0 : 0.0; }, [](qint32 v) { return double(v); },
                              [](double v) { return v; },
                              [](const QString &s) {
                                  double v = 0;
                                  // A text such as "abc" raises 13.
                                  if (!parseNumber(s, &v))
                                      throw Error::typeMismatch();
                                  return v;
                              },
                              [](const QDateTime &) -> double { throw Error::typeMismatch(); }},
                      m_value);
}

qint32 Variant::toLong() const
{
    return CLng(toDouble());
}

bool Variant::toBool() const
{
    if (const auto *s = std::get_if<QString>(&m_value)) {
        if (s->compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (s->compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
            return false;
    }
    if (const auto *b = std::get_if<bool>(&m_value))
        return *b;
    return toDouble() != 0;
}

QDateTime Variant::toDateTime() const
{
    if (const auto *d = std::get_if<QDateTime>(&m_value))
        return *d;
    if (isNull())
        throw Error::invalidUseOfNull();
    // Any other value is printed with toString and read as ISO 8601, so Empty and texts not in ISO
    // form raise 13.
    const QDateTime d = QDateTime::fromString(toString().trimmed(), Qt::ISODate);
    if (!d.isValid())
        throw Error::typeMismatch();
    return d;
}

QVariant Variant::toQVariant() const
{
    // Null becomes a QVariant holding nullptr, which fromQVariant turns back into Null; the
    // generic lambda covers the five value alternatives.
    return std::visit(Visitor{[](EmptyTag) { return QVariant(); },
                              [](NullTag) { return QVariant::fromValue(nullptr); },
                              [](auto v) { return QVariant::fromValue(v); }},
                      m_value);
}

Variant Variant::fromQVariant(const QVariant &value)
{
    // Maps by the stored type id: small integers become Long, wider and floating types Double
    // (even a LongLong that would fit 32 bits), and dates become Date.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return Variant();
    case QMetaType::Nullptr:
        return Null();
    case QMetaType::Bool:
        return Variant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Variant(value.toInt());
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return Variant(value.toDouble());
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return Variant(value.toDateTime());
    default:
        // Any other type becomes Null when its value is null, otherwise its string form.
        return value.isNull() ? Null() : Variant(value.toString());
    }
}

} // namespace tvl::vbrt
