/*
 * Implements ToolBox on top of the ini profile functions. Every call resolves the path anew
 * through filePath(). The key operations put the sub-selection in front of the section name;
 * INI_GetSection uses the plain name. Reads fall back to defaults, and writes report success as a
 * bool.
 */
#include "foundation/ToolBox.h"

#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Conversion.h"

#include <cstdio>

namespace tvl {

namespace {
constexpr int kValueBuffer = 260;
constexpr int kSectionBuffer = 30000;
} // namespace

QString ToolBox::filePath() const
{
    // Asked on every access, also for files outside the data folder, so the
    // first INI access of a process provisions the data folder.
    const QString dataPath = GetDataPath();
    if (m_fileName.isEmpty())
        return QString(); // unbound: reads give the defaults, writes go nowhere
    return m_lokal ? dataPath + u'/' + m_fileName : m_fileName;
}

QString ToolBox::GetLang(const QString &KeyName, QString &Default)
{
    // Default is a non-const reference, so the caller's own variable receives KeyName.
    if (Default.isEmpty())
        Default = KeyName;
    return INI_GetKeyValue(QStringLiteral("Lang"), KeyName, Default);
}

QStringList ToolBox::INI_GetSection(const QString &Section)
{
    // Unlike the key operations, this call puts no sub-selection prefix in front of the section.
    QString text = ini::GetPrivateProfileSection(Section, filePath(), kSectionBuffer);
    if (text.isEmpty())
        return {QStringLiteral(" ")};
    // The last character is dropped before splitting on NUL, so "a=1\0b=2\0" yields ["a=1","b=2"]
    // with no empty last element.
    text.chop(1);
    return text.split(QChar(0));
}

void ToolBox::INI_SetFilename(const QString &Filename, bool Lokal)
{
    // Works on a copy because Filename is const; "Data\\x.ini" becomes "Data/x.ini".
    m_fileName = QString(Filename).replace(u'\\', u'/');
    m_lokal = Lokal;
}

QString ToolBox::INI_GetKeyValue(const QString &IniSection, const QString &IniKey, const QString &sDefault)
{
    // Passes an empty default, so a missing key and an empty value both come back empty and are
    // both replaced by sDefault.
    const QString value = ini::GetPrivateProfileString(m_subSelection + IniSection, IniKey, QString(),
                                                       filePath(), kValueBuffer);
    return value.isEmpty() ? sDefault : value;
}

QString ToolBox::INI_GetKeyValue(const ini::ProfileSnapshot &file, const QString &IniSection,
                                 const QString &IniKey, const QString &sDefault) const
{
    const QString value =
        file.GetPrivateProfileString(m_subSelection + IniSection, IniKey, QString(), kValueBuffer);
    return value.isEmpty() ? sDefault : value;
}

double ToolBox::INI_GetKeyValueLong(const QString &IniSection, const QString &IniKey, qint32 iniDefault)
{
    // Here the default goes to the profile function as text, so it applies only when the key is
    // missing; an empty value that is present goes through Val and gives 0.
    return vbrt::Val(ini::GetPrivateProfileString(m_subSelection + IniSection, IniKey,
                                                  QString::number(iniDefault), filePath(), kValueBuffer));
}

qint32 ToolBox::INI_GetSettingLong(const QString &IniSection, const QString &IniKey, qint32 iniDefault,
                                   qint32 low, qint32 high)
{
    return vbrt::SettingLong(INI_GetKeyValueLong(IniSection, IniKey, iniDefault), iniDefault, low, high);
}

bool ToolBox::INI_WriteKeyValue(const QString &IniSection, const QString &IniKey,
                                const std::optional<QString> &IniValue)
{
    const QString path = filePath();
    // An unbound ToolBox (empty path) returns false without calling the profile function, so
    // nothing is written.
    return !path.isEmpty() &&
           ini::WritePrivateProfileString(m_subSelection + IniSection, IniKey, IniValue, path);
}

bool ToolBox::PublishMessageHandle(const QString &IniSection, const QString &IniKey, qint32 handle)
{
    if (INI_WriteKeyValue(IniSection, IniKey, QString::number(handle)))
        return true;
    // Names the prefixed section, the key, the resolved path and the profile layer's last write
    // failure, then flushes so the line reaches standard error before the caller acts on false.
    std::fprintf(stderr,
                 "%s: Nachrichten-Handle %d nicht veröffentlicht: [%s] %s in %s kann nicht geschrieben "
                 "werden (%s)\n",
                 qUtf8Printable(shell::programName()), handle, qUtf8Printable(m_subSelection + IniSection),
                 qUtf8Printable(IniKey), qUtf8Printable(filePath()), qUtf8Printable(ini::lastWriteFailure()));
    std::fflush(stderr);
    return false;
}

} // namespace tvl
