/*
 * Turns a JSON script into text. Eval parses it and passes each top-level list item to
 * ExecCommand, which writes scalars as text, joins lists and hands objects to execMap. execMap
 * runs every member as a command named by its lower-cased key, with the latest object member as
 * that command's parameter map. runCommand evaluates each parameter through ExecCommand again, so
 * parameters may themselves be scripts. The "set" and "get" commands share scriptVariables across
 * all calls on one instance, and nestingDepth bounds how deep those calls may recurse.
 */
#include "webserver/cJSONScript.h"

#include "platform/vbrt/Error.h"

namespace tvl {

namespace {
vbrt::Error objectRequired()
{
    return vbrt::Error(424, QStringLiteral("Object required"));
}
} // namespace

namespace {
// Stands in when the caller gave no dialogs.
class NoDialogs : public ScriptDialogs {
public:
    void information(const QString &, const QString &) override {}
    void warning(const QString &, const QString &) override {}
    QString input(const QString &, const QString &, const QString &) override { return QString(); }
};
// One instance with no state serves every cJSONScript built without dialogs.
NoDialogs noDialogs;
} // namespace

cJSONScript::cJSONScript(ScriptDialogs *dialogs) : m_dialogs(dialogs ? dialogs : &noDialogs) {}

QString cJSONScript::Eval(const QString &sJSON)
{
    const JsonValue script = FromJsonText(sJSON);
    const QString errors = JsonParseErrors();
    // A parse error or a null result shows the errors as a warning and yields an empty text.
    if (!errors.isEmpty() || script.isNull()) {
        m_dialogs->warning(errors, QStringLiteral("Parser Error"));
        return QString();
    }
    // A top-level object is accepted only when it is empty, and then yields nothing.
    if (const auto map = script.map()) {
        if (map->Count() > 0)
            throw objectRequired();
        return QString();
    }
    QString out;
    for (const JsonValue &item : *script.list()) {
        switch (item.kind()) {
        case JsonKind::Null:
            out += QStringLiteral("null");
            break;
        case JsonKind::Text:
        case JsonKind::Date:
            out += ExecCommand(item);
            break;
        // At the top level a bare boolean or number is refused with 424, although ExecCommand
        // writes one as text when it sits inside a list or a parameter.
        case JsonKind::Bool:
        case JsonKind::Int:
        case JsonKind::Double:
            throw objectRequired();
        default:
            out += ExecCommand(item);
        }
    }
    return out;
}

QString cJSONScript::ExecCommand(const JsonValue &value)
{
    // The check comes before the increment, so calls up to 41 deep run and the 42nd gets this
    // message in place of its text.
    if (nestingDepth > 40)
        return QStringLiteral("ERROR: Nesting level exceeded.");
    ++nestingDepth;
    // Leave lowers the depth on every return and on an exception thrown further down, so a failed
    // command does not leave the counter raised for the next Eval.
    struct Leave {
        int &d;
        ~Leave() { --d; }
    } leave{nestingDepth};

    switch (value.kind()) {
    case JsonKind::Null:
        return QStringLiteral("null");
    case JsonKind::Text:
        return value.toText();
    case JsonKind::Date: {
        const QString text = ToJsonText(value);
        // Drops the first and last character of the date's JSON text.
        return text.size() >= 2 ? text.mid(1, text.size() - 2) : QString();
    }
    case JsonKind::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JsonKind::Int:
    case JsonKind::Double:
        return JsonNumberText(value);
    case JsonKind::List: {
        QString out;
        for (const JsonValue &item : *value.list())
            out += ExecCommand(item);
        return out;
    }
    case JsonKind::Map:
        return execMap(*value.map());
    default:
        return QString();
    }
}

QString cJSONScript::execMap(const JsonMap &map)
{
    QString out;
    std::shared_ptr<JsonMap> O; // the parameter map, set by an object member
    // O carries over: a member whose value is not an object still gets the map of the last object
    // member before it, or none.
    for (const auto &[key, member] : map) {
        if (const auto m = member.map())
            O = m;
        out += runCommand(key.toLower(), O.get(), member);
    }
    return out;
}

QString cJSONScript::runCommand(const QString &command, const JsonMap *O, const JsonValue &member)
{
    // Evaluates the named member of O, so a parameter may be a nested command.
    auto param = [&](const char *name) { return ExecCommand(O->value(QString::fromLatin1(name))); };
    auto needO = [&] {
        if (!O)
            throw objectRequired();
    };

    if (command == QLatin1String("return")) {
        if (!member.isText())
            throw vbrt::Error::typeMismatch();
        return member.toText();
    }
    if (command == QLatin1String("alert")) {
        needO();
        m_dialogs->information(param("message"), param("title"));
        return QString();
    }
    if (command == QLatin1String("input")) {
        needO();
        const QString prompt = param("prompt"), title = param("title"), preset = param("default");
        return m_dialogs->input(prompt, title, preset);
    }
    if (command == QLatin1String("switch")) {
        needO();
        QString R = param("default");
        // The case and each item's "case" are compared after lower-casing. The first matching
        // item's "return" wins; otherwise "default" stays.
        const QString C = param("case").toLower();
        const JsonValue items = O->value(QStringLiteral("items"));
        if (!items.isList())
            throw objectRequired();
        for (const JsonValue &item : *items.list()) {
            const auto itemMap = item.map();
            if (!itemMap)
                throw objectRequired();
            if (ExecCommand(itemMap->value(QStringLiteral("case"))).toLower() == C) {
                R = ExecCommand(itemMap->value(QStringLiteral("return")));
                break;
            }
        }
        return R;
    }
    if (command == QLatin1String("set")) {
        needO();
        const QString name = param("name");
        // The value is evaluated once here and stored as its resulting text.
        scriptVariables.Item(name) = param("value");
        return QString();
    }
    if (command == QLatin1String("get")) {
        needO();
        // The stored text goes through ExecCommand as a text value. An unset or empty variable
        // falls back to "default".
        QString V = ExecCommand(scriptVariables.value(param("name")));
        if (V.isEmpty())
            V = param("default");
        return V;
    }
    if (command == QLatin1String("if")) {
        needO();
        const QString A = param("value1"), B = param("value2");
        const QString type = param("type").toLower();
        bool result = false;
        // "eq" ignores case, while the other types compare the texts ordinally with case, so "10"
        // lt "9" is true. An unknown type counts as false.
        if (type == QLatin1String("eq"))
            result = A.compare(B, Qt::CaseInsensitive) == 0;
        else if (type == QLatin1String("gt"))
            result = A > B;
        else if (type == QLatin1String("lt"))
            result = A < B;
        else if (type == QLatin1String("gte"))
            result = A >= B;
        else if (type == QLatin1String("lte"))
            result = A <= B;
        // The outcome picks which parameter, "true" or "false", is evaluated and returned.
        return param(result ? "true" : "false");
    }
    // Any other command becomes a placeholder holding its upper-cased name and its evaluated
    // parameters in the map's order, e.g. {"x":{"a":"1"}} gives "<%X(1)%>"; with no object it
    // gives "<%X()%>".
    QStringList values;
    if (O)
        for (const auto &[k, v] : *O)
            values.append(ExecCommand(v));
    return QStringLiteral("<%") + command.toUpper() + QLatin1Char('(') + values.join(QLatin1Char(',')) +
           QStringLiteral(")%>");
}

} // namespace tvl
