/*
 * Turns the static catalogue tables into ConfigObject items, registers them group by group, then
 * loads stored values and language texts. Each Row is converted from UTF-8, its value becomes an
 * int or a text Variant, and its kind picks one of three Add functions. All three build the item
 * through newItem, which maps an exact "Null" to the empty text. An item's bTyp is set when its
 * value text is non-empty, and is always set for key rows.
 */
#include "catalogue/TavolierConfiguration.h"

namespace tvl {

namespace {

const QString kNull = QStringLiteral("Null");
const QString kSettingsFile = QStringLiteral("tavolier4.ini");
const QString kLanguageFileKey = QStringLiteral("Sprach.Datei");

// The match is exact and case-sensitive: "Null" becomes empty, while "null" or "Null " stay as
// given.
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
    // Value, default and initial value all start equal to the registered value, after the "Null"
    // mapping.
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
    // Only RowValue's int constructor sets isNumber, so a row built from 3 yields Variant(3),
    // while one built from "3" yields the text "3".
    if (value.isNumber)
        return vbrt::Variant(value.number);
    return vbrt::Variant(QString::fromUtf8(value.text));
}

void registerRows(ConfigObjects &objects, std::span<const catalogue::Row> rows)
{
    for (const catalogue::Row &row : rows) {
        const QString key = QString::fromUtf8(row.key);
        const vbrt::Variant value = rowValue(row.value);
        const QString text = QString::fromUtf8(row.text);
        switch (row.kind) {
        case catalogue::RowKind::Text:
            AddTextItem(objects, key, value, text, QString::fromUtf8(row.textEx));
            break;
        case catalogue::RowKind::Typed:
            // Type name and option are passed unchanged, with no "Null" mapping, unlike the
            // extended text of text and key rows.
            AddTypedItem(objects, key, value, text, QString::fromUtf8(row.typeName),
                         QString::fromUtf8(row.typeOption));
            break;
        case catalogue::RowKind::Key:
            AddKeyItem(objects, key, value, text, QString::fromUtf8(row.textEx));
            break;
        }
    }
}

void RegisterImporterTexts(ConfigObjects &objects)
{
    registerRows(objects, catalogue::ImporterTexts());
}
void RegisterTypedSettings(ConfigObjects &objects)
{
    registerRows(objects, catalogue::TypedSettings());
}
void RegisterPlayerMenuTexts(ConfigObjects &objects)
{
    registerRows(objects, catalogue::PlayerMenuTexts());
}
void RegisterServerItems(ConfigObjects &objects)
{
    registerRows(objects, catalogue::ServerItems());
}
void RegisterArtgalleryTexts(ConfigObjects &objects)
{
    registerRows(objects, catalogue::ArtgalleryTexts());
}

} // namespace

void AddTextItem(ConfigObjects &objects, const QString &key, const vbrt::Variant &value, const QString &text,
                 const QString &textEx)
{
    const ConfigObjectPtr item = newItem(key, value, text);
    item->sDescriptionEx = withoutNull(textEx);
    item->bTyp = hasValue(item->vValue);
    objects.Add(item);
}

void AddTypedItem(ConfigObjects &objects, const QString &key, const vbrt::Variant &value, const QString &text,
                  const QString &typeName, const QString &typeOption)
{
    const ConfigObjectPtr item = newItem(key, value, text);
    item->sTypeName = typeName;
    item->sTypeOption = typeOption;
    item->bTyp = hasValue(item->vValue);
    objects.Add(item);
}

void AddKeyItem(ConfigObjects &objects, const QString &key, const vbrt::Variant &value, const QString &text,
                const QString &textEx)
{
    const ConfigObjectPtr item = newItem(key, value, text);
    item->sDescriptionEx = withoutNull(textEx);
    item->sTypeName = QStringLiteral("Keys");
    item->bTyp = true; // a key assignment is stored even when it is empty
    objects.Add(item);
}

QString RegisterCatalogue(ConfigObjects &objects)
{
    // Set before any load, so LoadAllValue reads section "Value" of this file.
    objects.sIniFile = kSettingsFile;
    // MainList goes first, then the other groups in this fixed order, which decides which row
    // defines a key that appears in more than one table.
    registerRows(objects, catalogue::MainList());
    RegisterImporterTexts(objects);
    RegisterTypedSettings(objects);
    RegisterPlayerMenuTexts(objects);
    RegisterServerItems(objects);
    RegisterArtgalleryTexts(objects);
    objects.LoadAllValue();
    // The language file name is read from the Sprach.Datei item only after LoadAllValue has run.
    return objects.LoadAllLang(ConfigObject::valueText(objects.FindObject(kLanguageFileKey)->vValue));
}

} // namespace tvl
