/*
 * Mirrors configuration rows of the database as ConfigField objects kept in load order under their
 * upper-cased names, so lookups ignore case. LoadConfig fills or refreshes them, and the save
 * functions write the Value of changed ones back row by row. Callers hold the shared objects, so a
 * reload updates what they already see.
 */
#include "webserver/ConfigFields.h"

#include "platform/jet/Jet.h"

namespace tvl {

using namespace jet;

namespace {

vbrt::Variant columnValue(const Recordset &rs, const char *column)
{
    const QVariant v = rs.Fields(QString::fromLatin1(column)).Value();
    return v.isNull() ? vbrt::Variant::Null() : vbrt::Variant::fromQVariant(v);
}

} // namespace

std::shared_ptr<ConfigField> ConfigFields::find(const QString &name) const
{
    const QString key = name.toUpper();
    // A linear search over the upper-cased keys.
    for (const auto &[k, item] : m_items)
        if (k == key)
            return item;
    return nullptr;
}

void ConfigFields::LoadConfig(const QString &prefix)
{
    Database db(DBName);
    // The prefix followed by "*" selects the names beginning with it.
    Recordset rs = prefix.isEmpty() ? db.OpenRecordset(ConfigTableName)
                                    : db.OpenRecordset(QStringLiteral("select * from ") + ConfigTableName +
                                                           QStringLiteral(" where name like ?"),
                                                       {prefix + u'*'});
    for (; !rs.Eof(); rs.MoveNext()) {
        const Field id = rs.Fields(QStringLiteral("ID")), name = rs.Fields(QStringLiteral("Name"));
        if (id.IsNull() || name.IsNull())
            throw Error(94, QStringLiteral("Invalid use of Null"));
        auto item = find(name.AsText());
        // A name already loaded keeps its object, which is refreshed in place.
        if (!item) {
            item = std::make_shared<ConfigField>();
            m_items.append({name.AsText().toUpper(), item});
        }
        item->ID = qint32(id.AsLong());
        item->Name = name.AsText();
        item->setLongText(columnValue(rs, "LongText"));
        item->setShortText(columnValue(rs, "ShortText"));
        item->setValue(columnValue(rs, "Value"));
        // Cleared after the setters, so a freshly loaded field counts as unchanged.
        item->IsChanged = false;
    }
}

void ConfigFields::save(const QString *onlyName)
{
    try {
        Database db(DBName);
        Recordset rs = db.OpenRecordset(ConfigTableValueName);
        for (; !rs.Eof(); rs.MoveNext()) {
            const QString name = rs.Fields(QStringLiteral("Name")).AsText();
            // With a name given, only rows of that name, compared without case, are written.
            if (onlyName && name.toUpper() != onlyName->toUpper())
                continue;
            const auto item = find(name);
            if (!item || !item->IsChanged)
                continue;
            rs.Edit();
            const vbrt::Variant v = item->Value();
            // A null value is stored as an empty text.
            rs.Fields(QStringLiteral("Value")) = v.isNull() ? QVariant(QString()) : v.toQVariant();
            rs.Update();
            item->IsChanged = false;
        }
    } catch (const std::exception &) {
        // Saving reports nothing; rows written so far keep their values.
    }
}

void ConfigFields::SaveConfig()
{
    save(nullptr);
}

void ConfigFields::SaveField(const QString &name)
{
    save(&name);
}

std::shared_ptr<ConfigField> ConfigFields::GetConfigField(const QString &name)
{
    if (auto item = find(name))
        return item;
    // Every unknown name gets the same placeholder, made once, so what is set on it is seen by all
    // such callers and is never saved.
    if (!m_placeholder)
        m_placeholder = std::make_shared<ConfigField>();
    return m_placeholder;
}

QString ConfigFields::GetLongTextReplaceField(const QString &name, const QString &replacement) const
{
    const auto item = find(name);
    if (!item)
        return {};
    QString text = item->LongText().toString();
    // "<Name>" in any case is replaced: field Port with "Listen on <PORT>" and "80" gives "Listen
    // on 80"; an unknown name gives an empty text.
    return text.replace(u'<' + name + u'>', replacement, Qt::CaseInsensitive);
}

} // namespace tvl
