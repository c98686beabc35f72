#pragma once
// Module JSON: the compact writer every JSON reply is made with, and the
// tolerant reader the script evaluator uses (comments, apostrophes, unquoted
// keys). Values are shared like the objects they stand for: copying a
// JsonValue that holds a map or list copies the reference.
#include "platform/vbrt/Dictionary.h"
#include "platform/vbrt/Variant.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <variant>

namespace tvl {

class JsonValue;
using JsonMap = vbrt::Dictionary<JsonValue>; // ordered, exact keys
using JsonList = QList<JsonValue>;           // the run-time's Collection

struct JsonArray;

enum class JsonKind { Empty, Null, Bool, Int, Double, Text, Date, Map, List, Array };

class JsonValue {
public:
    struct NullTag {};

    JsonValue() = default; // empty: a value never set
    JsonValue(NullTag) : m_v(NullTag{}) {}
    JsonValue(bool b) : m_v(b) {}
    JsonValue(int i) : m_v(qint64(i)) {}
    JsonValue(qint64 i) : m_v(i) {}
    JsonValue(double d) : m_v(d) {}
    JsonValue(const QString &s) : m_v(s) {}
    JsonValue(const char *s) : m_v(QString::fromUtf8(s)) {}
    JsonValue(const QDateTime &d) : m_v(d) {}
    JsonValue(std::shared_ptr<JsonMap> m) : m_v(std::move(m)) {}
    JsonValue(std::shared_ptr<JsonList> l) : m_v(std::move(l)) {}
    JsonValue(std::shared_ptr<JsonArray> a) : m_v(std::move(a)) {}
    // A run-time value, e.g. a database column (Null stays null).
    JsonValue(const vbrt::Variant &v);

    static JsonValue null() { return JsonValue(NullTag{}); }

    JsonKind kind() const { return JsonKind(m_v.index()); }
    bool isEmpty() const { return kind() == JsonKind::Empty; }
    bool isNull() const { return kind() == JsonKind::Null; }
    bool isText() const { return kind() == JsonKind::Text; }
    bool isMap() const { return kind() == JsonKind::Map && std::get<std::shared_ptr<JsonMap>>(m_v); }
    bool isList() const { return kind() == JsonKind::List && std::get<std::shared_ptr<JsonList>>(m_v); }

    bool toBool() const { return std::get<bool>(m_v); }
    qint64 toInt() const { return std::get<qint64>(m_v); }
    double toDouble() const { return std::get<double>(m_v); }
    const QString &toText() const { return std::get<QString>(m_v); }
    const QDateTime &toDate() const { return std::get<QDateTime>(m_v); }
    std::shared_ptr<JsonMap> map() const
    {
        return kind() == JsonKind::Map ? std::get<std::shared_ptr<JsonMap>>(m_v) : nullptr;
    }
    std::shared_ptr<JsonList> list() const
    {
        return kind() == JsonKind::List ? std::get<std::shared_ptr<JsonList>>(m_v) : nullptr;
    }
    std::shared_ptr<JsonArray> array() const
    {
        return kind() == JsonKind::Array ? std::get<std::shared_ptr<JsonArray>>(m_v) : nullptr;
    }

private:
    std::variant<std::monostate, NullTag, bool, qint64, double, QString, QDateTime, std::shared_ptr<JsonMap>,
                 std::shared_ptr<JsonList>, std::shared_ptr<JsonArray>>
        m_v;
};

// An array of one or more dimensions, elements stored with the last index
// running fastest.
struct JsonArray {
    QList<int> lower; // lower bound per dimension
    QList<int> upper; // upper bound per dimension
    QList<JsonValue> elements;
};

inline std::shared_ptr<JsonMap> newJsonMap()
{
    return std::make_shared<JsonMap>();
}
inline std::shared_ptr<JsonList> newJsonList()
{
    return std::make_shared<JsonList>();
}

// --- writer ---

// Compact JSON text of a value; always valid JSON, pure ASCII.
QString ToJsonText(const JsonValue &value);
// The text escaped for a JSON string, without the surrounding quotes.
QString JsonEscape(const QString &text);
// Writes one dimension of an array as nested lists (dimension from 1).
QString ArrayToJsonText(const JsonArray &array, int dimension = 1, qsizetype offset = 0);
// Decimal text of a number as the writer and the evaluator give it.
QString JsonNumberText(const JsonValue &number);

// --- reader ---

// Reads a JSON object or array; a null value when the text holds neither or
// nests deeper than JsonMaxNesting. Problems go into JsonParseErrors(); a
// caller reading large untrusted text may turn them off (each message quotes
// the rest of the text).
JsonValue FromJsonText(const QString &text, bool collectErrors = true);
QString JsonParseErrors();
constexpr int JsonMaxNesting = 512;

// The reader's steps; the position is 1-based and moved on.
JsonValue ReadJsonValue(const QString &text, qsizetype &P, bool *ok = nullptr);
JsonValue ReadJsonObject(const QString &text, qsizetype &P);
JsonValue ReadJsonArray(const QString &text, qsizetype &P);
JsonValue ReadJsonString(const QString &text, qsizetype &P, bool *ok = nullptr);
JsonValue ReadJsonNumber(const QString &text, qsizetype &P, bool *ok = nullptr);
JsonValue ReadJsonBoolean(const QString &text, qsizetype &P);
JsonValue ReadJsonNull(const QString &text, qsizetype &P);
QString ReadJsonKey(const QString &text, qsizetype &P);
void SkipJsonFiller(const QString &text, qsizetype &P);

} // namespace tvl
