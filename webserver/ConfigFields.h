#pragma once
// The rows of a configuration table (ID, Name, Value, ShortText, LongText)
// as items keyed by their upper-cased name; changed values are written back
// to a value table with the columns Name and Value.
//
//   ConfigFields cfg;
//   cfg.DBName = path; cfg.ConfigTableName = "config"; cfg.ConfigTableValueName = "config";
//   cfg.LoadConfig("server.");
//   cfg.GetConfigField("server.port")->setValue(QString("8080"));
//   cfg.SaveConfig();
#include "platform/vbrt/Variant.h"

#include <QList>
#include <QString>

#include <memory>

namespace tvl {

class ConfigField {
public:
    qint32 ID = 0;
    QString Name;

    // Null reads as the empty text.
    vbrt::Variant Value() const { return orEmpty(m_value); }
    // Stores the value and marks the item changed, also for the same value.
    void setValue(const vbrt::Variant &value)
    {
        m_value = value;
        IsChanged = true;
    }
    vbrt::Variant ShortText() const { return orEmpty(m_shortText); }
    void setShortText(const vbrt::Variant &value) { m_shortText = value; }
    vbrt::Variant LongText() const { return orEmpty(m_longText); }
    void setLongText(const vbrt::Variant &value) { m_longText = value; }

    bool IsChanged = false;

private:
    static vbrt::Variant orEmpty(const vbrt::Variant &v) { return v.isNull() ? vbrt::Variant(QString()) : v; }
    vbrt::Variant m_value, m_shortText, m_longText;
};

class ConfigFields {
public:
    QString DBName;
    QString ConfigTableName;      // table or stored query with ID, Name, Value, ShortText, LongText
    QString ConfigTableValueName; // table or updatable query with Name and Value

    // Writes the item of that name when it is changed. Errors end the walk
    // silently.
    void SaveField(const QString &name);
    // Writes every changed item. Errors end the walk silently.
    void SaveConfig();
    // Loads the rows whose name begins with the prefix (every row for the
    // empty prefix); items of names loaded before are updated in place.
    // Errors reach the caller.
    void LoadConfig(const QString &prefix);
    // The item of the name (any case), or one shared placeholder item.
    std::shared_ptr<ConfigField> GetConfigField(const QString &name);
    // The item's long text with every "<name>" (any case) replaced; the
    // empty text for a name without an item.
    QString GetLongTextReplaceField(const QString &name, const QString &replacement) const;

private:
    std::shared_ptr<ConfigField> find(const QString &name) const;
    void save(const QString *onlyName);

    QList<std::pair<QString, std::shared_ptr<ConfigField>>> m_items; // in the order first loaded
    std::shared_ptr<ConfigField> m_placeholder;
};

} // namespace tvl
