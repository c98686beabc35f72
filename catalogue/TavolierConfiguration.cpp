#include "catalogue/TavolierConfiguration.h"

namespace tvl {

namespace {

const QString kNull = QStringLiteral("Null");
const QString kSettingsFile = QStringLiteral("tavolier4.ini");
const QString kLanguageFileKey = QStringLiteral("Sprach.Datei");

QString withoutNull(const QString &text)
{
    return text == kNull ? QString() : text;
}

vbrt::Variant withoutNull(const vbrt::Variant &value)
{
    return value == vbrt::Variant(kNull) ? vbrt::Variant(QString()) : value;
}

// An item carrying a value is a setting, loaded from and saved to section "Value".
bool hasValue(const vbrt::Variant &value)
{
    return !ConfigObject::valueText(value).isEmpty();
}

ConfigObjectPtr newItem(const QString &key, const vbrt::Variant &value, const QString &text)
{
    auto item = std::make_shared<ConfigObject>();
    item->sName = key;
    item->vValue = withoutNull(value);
    item->vDefault = item->vValue;
    item->vInitValue = item->vValue;
    item->sDescription = withoutNull(text);
    return item;
}

vbrt::Variant rowValue(const catalogue::RowValue &value)
{
    if (value.isNumber)
        return vbrt::Variant(value.number);
    return vbrt::Variant(QString::fromUtf8(value.text));
}

void registerRows(std::span<const catalogue::Row> rows)
{
    for (const catalogue::Row &row : rows) {
        const QString key = QString::fromUtf8(row.key);
        const vbrt::Variant value = rowValue(row.value);
        const QString text = QString::fromUtf8(row.text);
        switch (row.kind) {
        case catalogue::RowKind::Text:
            AddTextItem(key, value, text, QString::fromUtf8(row.textEx));
            break;
        case catalogue::RowKind::Typed:
            AddTypedItem(key, value, text, QString::fromUtf8(row.typeName),
                         QString::fromUtf8(row.typeOption));
            break;
        case catalogue::RowKind::Key:
            AddKeyItem(key, value, text, QString::fromUtf8(row.textEx));
            break;
        }
    }
}

void RegisterImporterTexts()
{
    registerRows(catalogue::ImporterTexts());
}
void RegisterTypedSettings()
{
    registerRows(catalogue::TypedSettings());
}
void RegisterPlayerMenuTexts()
{
    registerRows(catalogue::PlayerMenuTexts());
}
void RegisterServerItems()
{
    registerRows(catalogue::ServerItems());
}
void RegisterArtgalleryTexts()
{
    registerRows(catalogue::ArtgalleryTexts());
}

} // namespace

void AddTextItem(const QString &key, const vbrt::Variant &value, const QString &text, const QString &textEx)
{
    const ConfigObjectPtr item = newItem(key, value, text);
    item->sDescriptionEx = withoutNull(textEx);
    item->bTyp = hasValue(item->vValue);
    ConfigObjects::instance().Add(item);
}

void AddTypedItem(const QString &key, const vbrt::Variant &value, const QString &text,
                  const QString &typeName, const QString &typeOption)
{
    const ConfigObjectPtr item = newItem(key, value, text);
    item->sTypeName = typeName;
    item->sTypeOption = typeOption;
    item->bTyp = hasValue(item->vValue);
    ConfigObjects::instance().Add(item);
}

void AddKeyItem(const QString &key, const vbrt::Variant &value, const QString &text, const QString &textEx)
{
    const ConfigObjectPtr item = newItem(key, value, text);
    item->sDescriptionEx = withoutNull(textEx);
    item->sTypeName = QStringLiteral("Keys");
    item->bTyp = true; // a key assignment is stored even when it is empty
    ConfigObjects::instance().Add(item);
}

void RegisterCatalogue()
{
    ConfigObjects &objects = ConfigObjects::instance();
    objects.sIniFile = kSettingsFile;
    registerRows(catalogue::MainList());
    RegisterImporterTexts();
    RegisterTypedSettings();
    RegisterPlayerMenuTexts();
    RegisterServerItems();
    RegisterArtgalleryTexts();
    objects.LoadAllValue();
    objects.LoadAllLang(ConfigObject::valueText(objects.FindObject(kLanguageFileKey)->vValue));
}

} // namespace tvl
