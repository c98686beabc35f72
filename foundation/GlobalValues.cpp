#include "foundation/GlobalValues.h"

#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Conversion.h"

#include <QFileInfo>

#include <cstdio>

namespace tvl {

namespace {
const QString kGlobal = QStringLiteral("Global");
const QString kMessage = QStringLiteral("Message");
// The player's volume scale: 10000 is unity.
constexpr qint32 kFullVolume = 10000;
constexpr qint32 kDefaultVolume = 7000;

// The volume players start at: read as every number setting is read (the
// default when the key is missing, else the text's leading number, 0 when it
// holds none), held within silence .. full volume (above full is full, below
// silence is silence).
qint32 volumeSetting(double stored)
{
    return vbrt::ClampedLong(stored, 0, kFullVolume);
}
} // namespace

GlobalValues::GlobalValues()
{
    m_toolBox.INI_SetFilename(QStringLiteral("tavolier4.ini"), true);

    // The named skin where it is a file of the skin folder, else the
    // default skin's name; a name that stands for something else than a
    // file (a pipe, a folder, a link out of the folder) is said, as is a
    // skin folder without the skin a window would wear: by a program with
    // windows, once per file (the windows that read it say no more of it).
    const QString skins = GetDataPath() + QStringLiteral("/Skin");
    shell::OutsideRules rules;
    rules.within = skins;
    SkinFileName = GetKeyValue(kGlobal, QStringLiteral("SkinFileName"));
    const QString fallbackName = QStringLiteral("tavolier.skn");
    if (const shell::OutsideContent named = shell::inspectOutsideFile(skins + u'/' + SkinFileName, rules);
        !named.ok()) {
        const QString namedPath = skins + u'/' + SkinFileName;
        if (!named.missing() && !SkinFileName.isEmpty() && SkinFileName != fallbackName && UsesSkins() &&
            shell::firstFailureOf(namedPath))
            std::fprintf(stderr, "%s: Die Skin-Datei %s aus [Global] SkinFileName wird nicht gelesen: %s\n",
                         qUtf8Printable(shell::programName()), qUtf8Printable(shell::escapedText(namedPath)),
                         qUtf8Printable(named.reason));
        SkinFileName = fallbackName;
        const QString fallbackPath = skins + u'/' + SkinFileName;
        if (const shell::OutsideContent fallback = shell::inspectOutsideFile(fallbackPath, rules);
            !fallback.ok() && UsesSkins() && shell::firstFailureOf(fallbackPath))
            NoteBuiltInLook(QStringLiteral("%1: %2").arg(fallbackPath, fallback.reason));
    }

    DbName = GetKeyValue(kGlobal, QStringLiteral("DBName"));
    if (!DbName.contains(u'/') || !QFileInfo(DbName).isFile())
        DbName = GetDataPath() + QStringLiteral("/tavolier.mdb");

    Refresh();
}

void GlobalValues::Refresh()
{
    HandleDB = GetKeyValueLong(kGlobal, QStringLiteral("HandleDB"), 0);
    HandleDJ = GetKeyValueLong(kGlobal, QStringLiteral("HandleDJ"), 0);
    HandleCuesmith = GetKeyValueLong(kGlobal, QStringLiteral("Cuesmith"), 0);
    MessageHandleCuesmith = GetKeyValueLong(kMessage, QStringLiteral("Handle.Cuesmith"), 0);
    MessageHandleDB = GetKeyValueLong(kMessage, QStringLiteral("Handle.DB"), 0);
    MessageHandleDJ = GetKeyValueLong(kMessage, QStringLiteral("Handle.DJ"), 0);
    MessageHandleImportEdit = GetKeyValueLong(kMessage, QStringLiteral("Handle.Import.Edit"), 0);
    DefaultVolume = volumeSetting(
        m_toolBox.INI_GetKeyValueLong(kGlobal, QStringLiteral("DefaultVolume"), kDefaultVolume));
    LastImportDir = GetKeyValue(kGlobal, QStringLiteral("LastImportDir"));
    if (!QFileInfo(LastImportDir).isDir())
        LastImportDir.clear();
    ID3v2Tags = GetKeyValueLong(kGlobal, QStringLiteral("ID3v2Tags"), 2);
}

qint32 GlobalValues::GetKeyValueLong(const QString &sSection, const QString &sKeyname, qint32 lValue,
                                     qint32 low, qint32 high)
{
    return m_toolBox.INI_GetSettingLong(sSection, sKeyname, lValue, low, high);
}

QString GlobalValues::GetKeyValue(const QString &sSection, const QString &sKeyname, const QString &sValue)
{
    return m_toolBox.INI_GetKeyValue(sSection, sKeyname, sValue);
}

bool GlobalValues::WriteKeyValue(const QString &sSection, const QString &sKeyname,
                                 const std::optional<QString> &sValue)
{
    return m_toolBox.INI_WriteKeyValue(sSection, sKeyname, sValue);
}

bool GlobalValues::StoreKeyValue(const QString &sSection, const QString &sKeyname,
                                 const std::optional<QString> &sValue)
{
    if (WriteKeyValue(sSection, sKeyname, sValue))
        return true;
    if (!m_storeFailureSaid) {
        m_storeFailureSaid = true;
        std::fprintf(stderr, "%s: [%s] %s von %s kann nicht gespeichert werden: %s\n",
                     qUtf8Printable(shell::programName()), qUtf8Printable(sSection), qUtf8Printable(sKeyname),
                     qUtf8Printable(shell::escapedText(m_toolBox.filePath())),
                     qUtf8Printable(shell::escapedText(ini::lastWriteFailure())));
        std::fflush(stderr);
    }
    return false;
}

bool GlobalValues::PublishMessageHandle(const QString &sSection, const QString &sKeyname, qint32 handle)
{
    return m_toolBox.PublishMessageHandle(sSection, sKeyname, handle);
}

QStringList GlobalValues::getSection(const QString &Name)
{
    return m_toolBox.INI_GetSection(Name);
}

} // namespace tvl
