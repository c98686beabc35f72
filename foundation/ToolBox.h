#pragma once
// The suite's accessor for INI files: bound to one file at a time, it reads
// and writes through the profile functions on every call, so nothing is
// cached and every read sees what another program wrote a moment before.
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

namespace tvl {

namespace ini {
class ProfileSnapshot;
}

class ToolBox {
public:
    // Key KeyName of section "Lang". An empty Default is first replaced by
    // KeyName (the caller's variable too) and then serves as the default.
    QString GetLang(const QString &KeyName, QString &Default);

    // Placed in front of the section name of every key operation.
    QString SubSelection() const { return m_subSelection; }
    void setSubSelection(const QString &New_SubSelection) { m_subSelection = New_SubSelection; }

    // The section's lines (key=value) in file order, at most 30000
    // characters in all (the last line may come cut); one element " " when
    // the section is missing or empty.
    QStringList INI_GetSection(const QString &Section);

    // With Lokal the name is relative to the data folder, else used as given.
    // Backslashes in the name count as folder separators.
    void INI_SetFilename(const QString &Filename, bool Lokal);

    // The value (at most 259 characters), or sDefault when the key is
    // missing or its value is empty.
    QString INI_GetKeyValue(const QString &IniSection, const QString &IniKey,
                            const QString &sDefault = QString());

    // The same from a snapshot of the file (one reading for many keys).
    QString INI_GetKeyValue(const ini::ProfileSnapshot &file, const QString &IniSection,
                            const QString &IniKey, const QString &sDefault = QString()) const;

    // The number at the start of the value (Val); iniDefault only when the
    // key is missing, so a present empty value gives 0.
    double INI_GetKeyValueLong(const QString &IniSection, const QString &IniKey, qint32 iniDefault);

    // A numeric setting as a whole number (vbrt::SettingLong of the value
    // INI_GetKeyValueLong reads): iniDefault when the key is missing or its
    // number does not fit (beyond 32 bits, outside low .. high), so a
    // settings file that holds anything at all never stops a program.
    qint32 INI_GetSettingLong(const QString &IniSection, const QString &IniKey, qint32 iniDefault,
                              qint32 low = std::numeric_limits<qint32>::min(),
                              qint32 high = std::numeric_limits<qint32>::max());

    // Writes IniKey=IniValue, creating file and section; std::nullopt deletes
    // the key, an empty text writes "IniKey=". True when the file holds it;
    // a caller for whom the write matters checks (most need not).
    bool INI_WriteKeyValue(const QString &IniSection, const QString &IniKey,
                           const std::optional<QString> &IniValue);

    // Publishes a program's message handle as IniKey, where the station
    // looks for it. When the file was not written this is said on standard
    // error (key, file, handle) and false is returned, so the program never
    // claims it can be reached.
    bool PublishMessageHandle(const QString &IniSection, const QString &IniKey, qint32 handle);

    // The path the operations use now (the data folder is asked for anew).
    QString filePath() const;

private:
    QString m_fileName;
    bool m_lokal = false;
    QString m_subSelection;
};

} // namespace tvl
