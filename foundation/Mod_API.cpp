#include "foundation/Mod_API.h"

#include "platform/shell/FileCopy.h"
#include "platform/shell/JournalRecovery.h"
#include "platform/shell/Shell.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <unistd.h>

namespace tvl {

namespace {

constexpr qsizetype kRegistryReadLimit = 1024;
const QString kSkinVersion = QStringLiteral("4.2");

struct DataPathState {
    QString mode;
    bool provisioned = false;
};
DataPathState &state()
{
    static DataPathState s;
    return s;
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}
bool isDir(const QString &path)
{
    return QFileInfo(path).isDir();
}

// Builds a folder beside its final place and renames it there, so a folder
// of the data folder exists only with everything the step puts into it; a
// step that failed half way is therefore repeated by the next call.
bool stageFolder(const QString &target, const std::function<bool(const QString &)> &fill)
{
    const QFileInfo info(target);
    const QString temp = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                         QStringLiteral(".part-") + QString::number(::getpid());
    QDir(temp).removeRecursively();
    bool ok = QDir().mkpath(temp) && fill(temp);
    if (ok && !QDir().rename(temp, target))
        ok = isDir(target); // another program finished the same step first
    QDir(temp).removeRecursively();
    return ok;
}

bool copySkins(const QString &program, const QString &into)
{
    const QStringList skins =
        QDir(program + QStringLiteral("/Skin")).entryList({QStringLiteral("*.skn")}, QDir::Files);
    if (skins.isEmpty())
        return false;
    for (const QString &name : skins)
        if (!shell::copyFile(program + QStringLiteral("/Skin/") + name, into + u'/' + name))
            return false;
    return true;
}

bool copyIniFiles(const QString &program, const QString &path)
{
    return shell::copyFile(program + QStringLiteral("/tavolier.ini"),
                           path + QStringLiteral("/tavolier4.ini")) &&
           shell::copyFile(program + QStringLiteral("/Taskherald.ini"),
                           path + QStringLiteral("/Taskherald4.ini"));
}

// Every step checks its own target, so a later call completes whatever an
// earlier call left undone.
bool provision(const QString &path, const QString &program)
{
    if (!isDir(path) && !QDir().mkpath(path))
        return false;
    // A database another program made meanwhile may be open already: it is
    // never replaced.
    const QString db = path + QStringLiteral("/tavolier.mdb");
    if (!isFile(db) &&
        !shell::copyFile(program + QStringLiteral("/tavolier.mdb"), db, shell::Existing::Keep) && !isFile(db))
        return false;
    if (!isFile(path + QStringLiteral("/tavolier4.ini")) && !copyIniFiles(program, path))
        return false;
    if (!isFile(path + QStringLiteral("/Taskherald4.ini")) &&
        !shell::copyFile(program + QStringLiteral("/Taskherald.ini"),
                         path + QStringLiteral("/Taskherald4.ini")))
        return false;
    if (!isDir(path + QStringLiteral("/Skin"))) {
        if (!stageFolder(path + QStringLiteral("/Skin"),
                         [&](const QString &dir) { return copySkins(program, dir); }))
            return false;
        SaveProgramSetting(QStringLiteral("SkinVersion"), kSkinVersion);
    }
    if (!isDir(path + QStringLiteral("/Webserver")) &&
        !stageFolder(path + QStringLiteral("/Webserver"), [&](const QString &dir) {
            return shell::copyFolder(program + QStringLiteral("/Webserver"), dir);
        }))
        return false;
    if (GetProgramSetting(QStringLiteral("SkinVersion"), QStringLiteral("null")) != kSkinVersion &&
        program != path) {
        if (!copySkins(program, path + QStringLiteral("/Skin")))
            return false;
        SaveProgramSetting(QStringLiteral("SkinVersion"), kSkinVersion);
    }
    if (!isDir(path + QStringLiteral("/Layout")) &&
        !stageFolder(path + QStringLiteral("/Layout"), [&](const QString &dir) {
            return shell::copyFile(program + QStringLiteral("/Layout/default.grx"),
                                   dir + QStringLiteral("/default.grx"));
        }))
        return false;
    // The German language file ships with the programs; the catalogue loads it
    // from the data folder. A program folder without it leaves the built-in texts.
    const QString lang = QStringLiteral("/lang_Deutsch.ini");
    if (!isFile(path + lang) && isFile(program + lang) && !shell::copyFile(program + lang, path + lang))
        return false;
    return isDir(path + QStringLiteral("/Image")) || QDir().mkdir(path + QStringLiteral("/Image"));
}

} // namespace

bool WriteRegistryString(registry::Root hKey, const QString &strPath, const QString &strValue,
                         const QString &strData)
{
    return registry::setString(hKey, strPath, strValue, strData.isEmpty() ? QStringLiteral(" ") : strData);
}

QString ReadRegistryValue(registry::Root hKey, const QString &strPath, const QString &strValue)
{
    const std::optional<registry::Value> value = registry::queryValue(hKey, strPath, strValue);
    if (!value || value->dataSize > kRegistryReadLimit)
        return QString();
    switch (value->type) {
    case registry::ValueType::String:
    case registry::ValueType::ExpandString: {
        const qsizetype zero = value->text.indexOf(QChar(0));
        return zero < 0 ? value->text : value->text.left(zero);
    }
    case registry::ValueType::Dword:
        return QString::number(value->number);
    }
    return QString();
}

void SaveProgramSetting(const QString &sName, const QString &sValue)
{
    WriteRegistryString(HKEY_CURRENT_USER, kSuiteRegistryKey + shell::programName(), sName, sValue);
}

QString GetProgramSetting(const QString &sName, const QString &sDefault)
{
    const QString value =
        ReadRegistryValue(HKEY_CURRENT_USER, kSuiteRegistryKey + shell::programName(), sName);
    return value.isEmpty() ? sDefault : value;
}

QString GetSpecialFolder(int csidl)
{
    return registry::specialFolderPath(csidl);
}

QString GetAppPathConfig()
{
    QString &mode = state().mode;
    if (mode.isEmpty())
        mode = ReadRegistryValue(HKEY_LOCAL_MACHINE, kSuiteRegistryKey, QStringLiteral("AppPathConfig"))
                   .toLower();
    if (mode != QStringLiteral("local") && mode != QStringLiteral("user.normal") &&
        mode != QStringLiteral("user.global")) {
        // "Below the program-files folder" compares whole folder names, so
        // /home/x/opt-tools is not taken for a folder below /opt; an
        // unresolvable program-files folder counts as containing every folder.
        const QString programFiles = GetSpecialFolder(CSIDL_PROGRAM_FILES);
        const QString pf = programFiles.isEmpty() ? QString() : QDir::cleanPath(programFiles).toLower();
        const QString program = QDir::cleanPath(shell::programFolder()).toLower();
        const bool below =
            pf.isEmpty() || program == pf || program.startsWith(pf.endsWith(u'/') ? pf : pf + u'/');
        mode = below ? QStringLiteral("user.normal") : QStringLiteral("local");
    }
    return mode;
}

QString GetDataPath()
{
    const QString mode = GetAppPathConfig();
    const QString program = shell::programFolder();
    QString path = program;
    if (mode != QStringLiteral("local"))
        path =
            GetSpecialFolder(mode == QStringLiteral("user.global") ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA) +
            QStringLiteral("/Tavolier");
    if (!state().provisioned) {
        if (!provision(path, program))
            path = program;
        else
            state().provisioned = true;
    }
    // The undo journal of in-place writes lives in the data folder; what a
    // killed writer left there is put back when the folder is first used.
    shell::setJournalFolder(path + QStringLiteral("/Journal"));
    return path;
}

void ResetDataPathState()
{
    state() = DataPathState{};
}

} // namespace tvl
