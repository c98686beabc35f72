/*
 * Keeps the catalogue in two views of the same shared entries: a list in registration order for
 * the whole-catalogue loops, and a hash by upper-cased name for lookups. Every access to section
 * "Value" first binds the tool box to sIniFile again, because LoadAllLang points that same tool
 * box at the language file. All texts of a language file are taken from one snapshot of it.
 */
#include "foundation/ConfigObjects.h"

#include "platform/ini/Ini.h"

namespace tvl {

namespace {

const QString kValueSection = QStringLiteral("Value");
const QString kDescriptionSection = QStringLiteral("Description");
const QString kDescriptionExSection = QStringLiteral("DescriptionEx");
const QString kToolTipSection = QStringLiteral("ToolTip");

// Upper case one character for one, so that no two names collide through a
// letter that would expand ("ß").
QString upperName(const QString &name)
{
    // Mapping each character on its own keeps the length, so a letter without a single-character
    // capital, such as ß, stays as it is.
    QString upper(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        upper[i] = QChar(QChar::toUpper(name[i].unicode()));
    return upper;
}

QString withoutNull(const QString &text)
{
    // Only the exact text "Null" is dropped; "null" or " Null" stay as given.
    return text == QLatin1String("Null") ? QString() : text;
}

// A language file is named by a setting that users and other programs can
// change; it may only name a file directly in the data folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

std::optional<QString> textOrDelete(const QString &text)
{
    // An empty text becomes std::nullopt, the write's request to remove the key instead of storing
    // an empty value.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

void ConfigObjects::Add(const ConfigObjectPtr &cConfig)
{
    // This runs before the duplicate check, so the caller's entry has its vInitValue reset even
    // when it is dropped.
    cConfig->vInitValue = cConfig->vValue;
    const QString key = upperName(cConfig->sName);
    // The first entry under a key stays, so the list and the hash always hold the same entries.
    if (m_byName.contains(key))
        return;
    m_byName.insert(key, cConfig);
    m_items.append(cConfig);
}

void ConfigObjects::NewItem(const QString &sName, const vbrt::Variant &vValue, const QString &sDesc,
                            const QString &sDescEx)
{
    vbrt::Variant value = vValue;
    if (value == vbrt::Variant(QStringLiteral("Null")))
        value = QString();
    auto item = std::make_shared<ConfigObject>();
    item->sDescription = withoutNull(sDesc);
    item->sDescriptionEx = withoutNull(sDescEx);
    item->vValue = value;
    item->vInitValue = value;
    item->vDefault = value;
    item->sName = sName;
    // bTyp decides whether LoadAllValue reads the entry and SaveValue writes it; for example
    // NewItem("x", "", ...) gives a text entry with bTyp false.
    item->bTyp = !ConfigObject::valueText(value).isEmpty();
    Add(item);
}

ConfigObjectPtr ConfigObjects::FindObject(const QString &sName) const
{
    if (const ConfigObjectPtr found = m_byName.value(upperName(sName)))
        return found;
    // Each miss gives a fresh entry with an empty sName, and changes to it are lost; callers tell
    // a miss by that empty name.
    return std::make_shared<ConfigObject>();
}

void ConfigObjects::bindToIniFile()
{
    m_toolBox.INI_SetFilename(sIniFile, true);
}

// The entry need not be in the catalogue; it is written under its own sName whenever bTyp holds.
void ConfigObjects::SaveValue(const ConfigObject &cConf)
{
    bindToIniFile();
    if (cConf.bTyp)
        m_toolBox.INI_WriteKeyValue(kValueSection, cConf.sName, ConfigObject::valueText(cConf.vValue));
}

ConfigObjectPtr ConfigObjects::LoadValue(const QString &sName)
{
    const ConfigObjectPtr item = FindObject(sName);
    // A name that is not in the catalogue gives an entry without a name; it
    // must not read the key with the empty name.
    if (item->sName.isEmpty())
        return item;
    bindToIniFile();
    item->vValue =
        m_toolBox.INI_GetKeyValue(kValueSection, item->sName, ConfigObject::valueText(item->vDefault));
    item->vInitValue = item->vValue;
    return item;
}

void ConfigObjects::LoadAllValue()
{
    bindToIniFile();
    for (const ConfigObjectPtr &item : std::as_const(m_items)) {
        if (!item->bTyp)
            continue;
        item->vValue =
            m_toolBox.INI_GetKeyValue(kValueSection, item->sName, ConfigObject::valueText(item->vDefault));
        item->vInitValue = item->vValue;
    }
}

void ConfigObjects::SaveAllValue()
{
    bindToIniFile();
    // bTyp is not checked here: a text entry with an empty value deletes any key of its name in
    // section "Value".
    for (const ConfigObjectPtr &item : std::as_const(m_items))
        m_toolBox.INI_WriteKeyValue(kValueSection, item->sName,
                                    textOrDelete(ConfigObject::valueText(item->vValue)));
}

void ConfigObjects::SaveValueByName(const QString &sName)
{
    const ConfigObjectPtr item = FindObject(sName);
    if (item->sName.isEmpty())
        return; // not in the catalogue: nothing of section "Value" is touched
    bindToIniFile();
    // An empty value is written as an empty key here, not deleted as in SaveAllValue.
    m_toolBox.INI_WriteKeyValue(kValueSection, item->sName, ConfigObject::valueText(item->vValue));
}

void ConfigObjects::SaveAllLang()
{
    // Empty texts delete their keys, so the file keeps only the texts that exist.
    bindToIniFile();
    for (const ConfigObjectPtr &item : std::as_const(m_items)) {
        m_toolBox.INI_WriteKeyValue(kDescriptionSection, item->sName, textOrDelete(item->sDescription));
        m_toolBox.INI_WriteKeyValue(kDescriptionExSection, item->sName, textOrDelete(item->sDescriptionEx));
        m_toolBox.INI_WriteKeyValue(kToolTipSection, item->sName, textOrDelete(item->sToolTip));
    }
}

QString ConfigObjects::LoadAllLang(const QString &sLangFile)
{
    if (!isPlainFileName(sLangFile))
        return {};
    m_toolBox.INI_SetFilename(sLangFile, true);
    // One reading of the language file for all its texts.
    const ini::ProfileSnapshot lang(m_toolBox.filePath());
    if (const QString why = lang.failure(); !why.isEmpty())
        return QStringLiteral("Die Sprachdatei %1 kann nicht gelesen werden: %2")
            .arg(m_toolBox.filePath(), why);
    for (const ConfigObjectPtr &item : std::as_const(m_items)) {
        // The current text is the fallback, so keys that the file lacks keep earlier texts,
        // including those loaded from a previous language file.
        item->sDescription =
            m_toolBox.INI_GetKeyValue(lang, kDescriptionSection, item->sName, item->sDescription);
        item->sDescriptionEx =
            m_toolBox.INI_GetKeyValue(lang, kDescriptionExSection, item->sName, item->sDescriptionEx);
        item->sToolTip = m_toolBox.INI_GetKeyValue(lang, kToolTipSection, item->sName, item->sToolTip);
    }
    return {};
}

QList<ConfigObjectPtr> ConfigObjects::GetKeys()
{
    // The cache is never cleared, so an entry whose sTypeName changes after the first call keeps
    // its old place in it.
    if (!m_keys) {
        QList<ConfigObjectPtr> keys;
        for (const ConfigObjectPtr &item : std::as_const(m_items))
            if (item->sTypeName.toLower() == QLatin1String("keys"))
                keys.append(item);
        // An empty result is cached too: the optional, not the list's size, marks that the first
        // call has run.
        m_keys = keys;
    }
    return *m_keys;
}

QList<ConfigObjectPtr> ConfigObjects::GetCollection(const QString &sTypeName) const
{
    // A new list is built on every call, in registration order.
    QList<ConfigObjectPtr> group;
    for (const ConfigObjectPtr &item : m_items)
        if (item->sTypeName.compare(sTypeName, Qt::CaseInsensitive) == 0)
            group.append(item);
    return group;
}

} // namespace tvl
