#pragma once
// A VB Variant: Empty, Null, Boolean, Long, Double, String or Date, with the
// run time's conversions between them.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <variant>

namespace tvl::vbrt {

class Variant {
public:
    // Numbered as VarType numbers them.
    enum class Type { Empty = 0, Null = 1, Long = 3, Double = 5, Date = 7, String = 8, Boolean = 11 };

    Variant() = default;
    Variant(bool v) : m_value(v) {}
    Variant(int v) : m_value(static_cast<qint32>(v)) {}
    Variant(long v) : Variant(static_cast<long long>(v)) {}
    Variant(long long v); // Long when it fits, else Double
    Variant(double v) : m_value(v) {}
    Variant(const QString &v) : m_value(v) {}
    Variant(const char *v) : m_value(QString::fromUtf8(v)) {}
    Variant(const QDateTime &v) : m_value(v) {}
    static Variant Null();

    Type type() const;
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isNumeric() const; // Empty, Boolean, Long, Double, or a text that reads as a number

    // CStr: Empty gives "", Boolean "True"/"False", numbers up to 15
    // significant digits with "." as decimal point; Null raises error 94.
    QString toString() const;
    // CDbl: Empty gives 0, True -1; a text must hold a number (error 13);
    // Null raises error 94.
    double toDouble() const;
    // CLng of toDouble(), halves to even.
    qint32 toLong() const;
    // CBool: numbers are true when not 0; texts "True"/"False" or numbers.
    bool toBool() const;
    // CDate: dates as they are; texts in ISO form.
    QDateTime toDateTime() const;

    QVariant toQVariant() const;
    static Variant fromQVariant(const QVariant &value);

    // Same type and same value (no conversion).
    bool operator==(const Variant &other) const { return m_value == other.m_value; }

private:
    struct NullTag {
        bool operator==(const NullTag &) const { return true; }
    };
    struct EmptyTag {
        bool operator==(const EmptyTag &) const { return true; }
    };
    std::variant<EmptyTag, NullTag, bool, qint32, double, QString, QDateTime> m_value;
};

// The text of a number as CStr writes it.
QString numberText(double value);

} // namespace tvl::vbrt
