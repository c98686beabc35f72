#include "foundation/Mod_API.h"

#include "platform/ini/Ini.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <unistd.h>

namespace tvl {

namespace {

constexpr qsizetype kRegistryReadLimit = 1024;
const QString kSkinVersion = QStringLiteral("4.2");

struct DataPathState {
    QString mode;
    bool provisioned = false;
    QString failure; // why the last provisioning stopped; empty once it finished
    DataFolderUse use;
    bool skinNoticeSaid = false;
    QString journal; // the journal folder chosen once the data folder is provisioned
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

// The reason the system gave for the last failed call, or the fallback.
QString systemReason(int error, const QString &fallback)
{
    return error ? QString::fromLocal8Bit(std::strerror(error)) : fallback;
}

// Every step below gives an empty text when it is done, else why it is not.

QString makeFolder(const QString &path)
{
    errno = 0;
    if (QDir().mkpath(path) && isDir(path))
        return QString();
    return QStringLiteral("Der Ordner %1 kann nicht angelegt werden: %2")
        .arg(path, systemReason(errno, QStringLiteral("nicht beschreibbar")));
}

QString copy(const QString &source, const QString &target,
             safewrite::Existing existing = safewrite::Existing::Replace)
{
    QString error;
    if (safewrite::copyFile(source, target, existing, &error))
        return QString();
    return QStringLiteral("%1 kann nicht nach %2 kopiert werden: %3").arg(source, target, error);
}

// Builds a folder beside its final place and renames it there, so a folder
// of the data folder exists only with everything the step puts into it; a
// step that failed half way is therefore repeated by the next call.
QString stageFolder(const QString &target, const std::function<QString(const QString &)> &fill)
{
    const QFileInfo info(target);
    const QString temp = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                         QStringLiteral(".part-") + QString::number(::getpid());
    QDir(temp).removeRecursively();
    QString failure = makeFolder(temp);
    if (failure.isEmpty())
        failure = fill(temp);
    if (failure.isEmpty() && !QDir().rename(temp, target) &&
        !isDir(target)) // another program may have finished it first
        failure = QStringLiteral("Der Ordner %1 kann nicht angelegt werden: %2 kann nicht umbenannt werden")
                      .arg(target, temp);
    QDir(temp).removeRecursively();
    return failure;
}

QString copySkins(const QString &program, const QString &into)
{
    const QStringList skins =
        QDir(program + QStringLiteral("/Skin")).entryList({QStringLiteral("*.skn")}, QDir::Files);
    if (skins.isEmpty())
        return QStringLiteral("no skin (*.skn) in %1/Skin").arg(program);
    for (const QString &name : skins)
        if (QString failure = copy(program + QStringLiteral("/Skin/") + name, into + u'/' + name);
            !failure.isEmpty())
            return failure;
    return QString();
}

QString copyIniFiles(const QString &program, const QString &path)
{
    return copy(program + QStringLiteral("/tavolier.ini"), path + QStringLiteral("/tavolier4.ini"));
}

QString copyWholeFolder(const QString &source, const QString &target)
{
    return safewrite::copyFolder(source, target)
               ? QString()
               : QStringLiteral("Der Ordner %1 kann nicht nach %2 kopiert werden").arg(source, target);
}

// Every step checks its own target, so a later call completes whatever an
// earlier call left undone. The first step that fails of those the program
// needs ends the run; a step it does not need may fail without that (its
// failure is not tried again in this process). The skins are never needed
// to start: without them the built-in look stands in, and a program with
// windows says so (skinFailure).
QString provision(const QString &path, const QString &program, const DataFolderUse &use, QString &skinFailure)
{
    QString failure;
    const auto step = [&failure](bool needed, const std::function<QString()> &run) {
        if (failure.isEmpty() && needed)
            failure = run();
    };
    const auto optionalStep = [&failure](bool needed, const std::function<QString()> &run, QString &into) {
        if (failure.isEmpty() && needed && into.isEmpty())
            into = run();
    };
    // The machine-wide registry chose this folder; one that is there but
    // cannot be read may have named another, so the program must not go on
    // with the default (the per-user one reads as missing and is said).
    const QString machine = registry::rootFile(registry::Root::LocalMachine);
    step(true, [&] {
        const QString why = ini::readFailure(machine);
        return why.isEmpty()
                   ? QString()
                   : QStringLiteral("Die Registrierung des Rechners %1 kann nicht gelesen werden: %2")
                         .arg(machine, why);
    });
    step(!isDir(path), [&] { return makeFolder(path); });
    // A database another program made meanwhile may be open already: it is
    // never replaced. Whatever else stands at its name (a pipe, a device, a
    // folder) is named as what it is, not taken for a database to copy.
    const QString db = path + QStringLiteral("/tavolier.mdb");
    shell::OutsideRules dbRules;
    dbRules.maxBytes = std::numeric_limits<qint64>::max(); // looked at, never read whole
    const shell::OutsideContent dbFile = shell::inspectOutsideFile(db, dbRules);
    step(!dbFile.ok() && !dbFile.missing(), [&] {
        return QStringLiteral("Die Stationsdatenbank %1 kann nicht verwendet werden: %2")
            .arg(db, dbFile.reason);
    });
    step(dbFile.missing(), [&] {
        const QString copied = copy(program + QStringLiteral("/tavolier.mdb"), db, safewrite::Existing::Keep);
        return isFile(db) ? QString() : copied;
    });
    // The settings file every program reads: one that is there but is no
    // file a setting can be read from (a pipe, a device, a folder, one too
    // large) is never copied over, and named.
    const QString settings = path + QStringLiteral("/tavolier4.ini");
    shell::OutsideRules settingsRules;
    settingsRules.maxBytes = ini::MaxProfileBytes;
    const shell::OutsideContent settingsFile = shell::inspectOutsideFile(settings, settingsRules);
    step(!settingsFile.ok() && !settingsFile.missing(), [&] {
        return QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden: %2")
            .arg(settings, settingsFile.reason);
    });
    step(settingsFile.missing(), [&] { return copyIniFiles(program, path); });
    // Made for the station; no program of the suite reads it.
    QString unused;
    optionalStep(
        !isFile(path + QStringLiteral("/Taskherald4.ini")),
        [&] {
            return copy(program + QStringLiteral("/Taskherald.ini"),
                        path + QStringLiteral("/Taskherald4.ini"));
        },
        unused);
    optionalStep(
        !isDir(path + QStringLiteral("/Skin")),
        [&] {
            const QString staged = stageFolder(path + QStringLiteral("/Skin"),
                                               [&](const QString &dir) { return copySkins(program, dir); });
            if (staged.isEmpty())
                SaveProgramSetting(QStringLiteral("SkinVersion"), kSkinVersion);
            return staged;
        },
        skinFailure);
    const QString web = path + QStringLiteral("/Webserver");
    QString webFailure;
    optionalStep(
        !isDir(web),
        [&] {
            return stageFolder(web, [&](const QString &dir) {
                return copyWholeFolder(program + QStringLiteral("/Webserver"), dir);
            });
        },
        webFailure);
    step(use.webFolder, [&] { return webFailure; });
    optionalStep(
        GetProgramSetting(QStringLiteral("SkinVersion"), QStringLiteral("null")) != kSkinVersion &&
            program != path,
        [&] {
            const QString copied = copySkins(program, path + QStringLiteral("/Skin"));
            if (copied.isEmpty())
                SaveProgramSetting(QStringLiteral("SkinVersion"), kSkinVersion);
            return copied;
        },
        skinFailure);
    // The station's grid layouts; no program of the suite reads them.
    unused.clear();
    optionalStep(
        !isDir(path + QStringLiteral("/Layout")),
        [&] {
            return stageFolder(path + QStringLiteral("/Layout"), [&](const QString &dir) {
                return copy(program + QStringLiteral("/Layout/default.grx"),
                            dir + QStringLiteral("/default.grx"));
            });
        },
        unused);
    // The German language file ships with the programs; the catalogue loads it
    // from the data folder. A program folder without it leaves the built-in texts.
    const QString lang = QStringLiteral("/lang_Deutsch.ini");
    unused.clear();
    optionalStep(
        !isFile(path + lang) && isFile(program + lang), [&] { return copy(program + lang, path + lang); },
        unused);
    step(!isDir(path + QStringLiteral("/Image")),
         [&] { return makeFolder(path + QStringLiteral("/Image")); });
    return failure;
}

// Whether a program could make its journal records in folder (made when
// missing); the reason when not.
QString journalRefusal(const QString &folder)
{
    const QFileInfo info(folder);
    // Anything but a folder at its name takes no records, whatever its mode
    // bits let access() say.
    if (info.exists() && !info.isDir())
        return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    const QByteArray probe = QFile::encodeName(info.exists() ? folder : info.absolutePath());
    if (::access(probe.constData(), W_OK | X_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The journal names each file's record by a second name of the journal
    // (a hard link), which FAT and exFAT disks do not make: a file made
    // there for the look tells.
    const QByteArray made = probe + "/.tavolier-links-" + QByteArray::number(::getpid());
    const int fd = ::open(made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString(); // judged by the journal's own writes
    ::close(fd);
    const bool linked = ::link(made.constData(), (made + "-2").constData()) == 0;
    const int error = errno;
    if (linked)
        ::unlink((made + "-2").constData());
    ::unlink(made.constData());
    return linked || error == EEXIST ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

QString journalFolderFor(const QString &dataPath)
{
    const QString own = dataPath + QStringLiteral("/Journal");
    const QString refusal = isDir(dataPath) ? journalRefusal(own) : QString();
    if (refusal.isEmpty())
        return own;
    const QString instead = safewrite::earlyJournalFolder();
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "%s: the safe-write journal %s cannot be written (%s): %s takes its records\n",
                     qUtf8Printable(shell::programName()), qUtf8Printable(own), qUtf8Printable(refusal),
                     qUtf8Printable(instead));
        std::fflush(stderr);
    }
    return instead;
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
    // A data folder that cannot be provisioned stays the data folder: the
    // program folder's own files (its shipped database above all) never
    // stand in for the user's. The caller learns why from DataPathFailure.
    if (!state().provisioned) {
        QString skinFailure;
        state().failure = provision(path, program, state().use, skinFailure);
        state().provisioned = state().failure.isEmpty();
        if (!skinFailure.isEmpty())
            NoteBuiltInLook(skinFailure);
    }
    // The undo journal of in-place writes lives in the data folder; what a
    // killed writer left there is put back when the folder is first used.
    // Where that folder cannot be written (while the data folder can), the
    // user's own journal takes its records, which every start makes whole
    // as well: the settings are written all the same, and the cause is said.
    // Chosen once the folder is provisioned (every INI access asks for it).
    if (!state().provisioned || state().journal.isEmpty())
        state().journal = journalFolderFor(path);
    safewrite::setJournalFolder(state().journal);
    return path;
}

QString DataPathFailure()
{
    return state().failure;
}

void NoteBuiltInLook(const QString &why)
{
    if (!state().use.skins || state().skinNoticeSaid)
        return;
    state().skinNoticeSaid = true;
    std::fprintf(stderr, "%s: no skin for the windows (%s): the built-in look is used\n",
                 qUtf8Printable(shell::programName()), qUtf8Printable(shell::escapedText(why)));
    std::fflush(stderr);
}

bool UsesSkins()
{
    return state().use.skins;
}

void SetDataFolderUse(const DataFolderUse &use)
{
    state().use = use;
}

void ResetDataPathState()
{
    const DataFolderUse use = state().use;
    state() = DataPathState{};
    state().use = use;
}

} // namespace tvl
