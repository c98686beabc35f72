#pragma once
// The catalogue of named settings and interface texts of one program. Entries
// are kept in registration order and found by name without regard to letter
// case; the first registration of a name wins. Setting values live in section
// "Value" of sIniFile in the data folder; texts can be replaced from a language
// file in the data folder (sections "Description", "DescriptionEx", "ToolTip").
// A program holds one, in its ProgramContext; a test makes its own.
#include "foundation/ConfigObject.h"
#include "foundation/ToolBox.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tvl {

using ConfigObjectPtr = std::shared_ptr<ConfigObject>;

class ConfigObjects {
public:
    // Name of the INI file in the data folder that holds section "Value".
    QString sIniFile;

    // Adds the entry under its upper-cased name and sets vInitValue to vValue;
    // an entry whose name is present already is dropped without a message.
    void Add(const ConfigObjectPtr &cConfig);
    // Creates an entry (value, default and initial value all vValue; "Null"
    // value and texts become empty; a setting when the value is not empty) and
    // adds it.
    void NewItem(const QString &sName, const vbrt::Variant &vValue, const QString &sDesc,
                 const QString &sDescEx);
    // The entry of that name, or a new empty entry that is not added. Never null.
    ConfigObjectPtr FindObject(const QString &sName) const;
    QList<ConfigObjectPtr> AllObjects() const { return m_items; }

    // Writes a setting's value to section "Value" (texts are not written).
    void SaveValue(const ConfigObject &cConf);
    // Reads one entry's value from section "Value", setting or not.
    ConfigObjectPtr LoadValue(const QString &sName);
    // Reads every setting from section "Value", its default when the key is
    // missing or empty; afterwards every setting's value is a text.
    void LoadAllValue();
    // Writes every entry's value to section "Value"; an empty value deletes its key.
    void SaveAllValue();
    // Writes one entry's value to section "Value", setting or not.
    void SaveValueByName(const QString &sName);
    // Writes every entry's texts into the three text sections of sIniFile.
    void SaveAllLang();
    // Replaces the texts from a language file in the data folder. Only a plain
    // file name is taken; a missing file, or a name that is a path, changes
    // nothing. A missing or empty key keeps the current text. A file that is
    // there but cannot be read (no right to read it, a pipe, a folder, one
    // too large) changes nothing either: the result says so, with its name
    // and the reason, for the start to end with; empty otherwise.
    QString LoadAllLang(const QString &sLangFile);

    // The entries of group "keys" (any letter case), collected on the first
    // call; entries added later are not in it.
    QList<ConfigObjectPtr> GetKeys();
    // The entries of one group, compared without regard to case.
    QList<ConfigObjectPtr> GetCollection(const QString &sTypeName) const;

private:
    void bindToIniFile();

    QList<ConfigObjectPtr> m_items;
    QHash<QString, ConfigObjectPtr> m_byName;
    std::optional<QList<ConfigObjectPtr>> m_keys;
    ToolBox m_toolBox;
};

} // namespace tvl
