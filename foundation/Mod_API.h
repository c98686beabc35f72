#pragma once
// Registry values of the suite, the shell special folders and the data folder.
//
// The data folder is chosen by the machine-wide value AppPathConfig ("local":
// the program folder; "user.normal": the user's application-data folder plus
// "/Tavolier"; "user.global": the all-users application-data folder plus
// "/Tavolier"). The first GetDataPath call of a process provisions it from
// the program folder.
#include "platform/registry/Registry.h"

#include <QString>

namespace tvl {

inline constexpr registry::Root HKEY_CURRENT_USER = registry::Root::CurrentUser;
inline constexpr registry::Root HKEY_LOCAL_MACHINE = registry::Root::LocalMachine;
using registry::CSIDL_APPDATA;
using registry::CSIDL_COMMON_APPDATA;
using registry::CSIDL_PROGRAM_FILES;

// The suite's registry key; per-program values lie in its sub-key named
// after the program file ("Software\gorvex\Tavolier4\Artgallery").
inline const QString kSuiteRegistryKey = QStringLiteral("Software\\gorvex\\Tavolier4\\");

// Creates the key when missing and writes the text as REG_SZ (an empty text
// as one blank). True exactly when the value was written.
bool WriteRegistryString(registry::Root hKey, const QString &strPath, const QString &strValue,
                         const QString &strData);

// REG_SZ and REG_EXPAND_SZ (unexpanded) as text, cut at the first zero;
// REG_DWORD as decimal text; "" for a missing key or value, another type, or
// data longer than 1024 bytes.
QString ReadRegistryValue(registry::Root hKey, const QString &strPath, const QString &strValue);

// Per-program values in the user's registry. GetProgramSetting gives the
// default when the value is missing or empty; SaveProgramSetting ignores
// failures.
void SaveProgramSetting(const QString &sName, const QString &sValue);
QString GetProgramSetting(const QString &sName, const QString &sDefault);

// A shell special folder by its number (CSIDL_*); "" when it cannot be resolved.
QString GetSpecialFolder(int csidl);

// "local", "user.normal" or "user.global"; the registry is read once per process.
QString GetAppPathConfig();

// What a program uses of its data folder beyond its settings, the station
// database and the cover folder, which every program's start asks for.
struct DataFolderUse {
    // Its windows wear the data folder's skin. Skins are never a reason not
    // to start: without them the built-in look stands in, and a program
    // that uses them says so once on standard error.
    bool skins = true;
    // The web client's files (Remotegate): without them the start fails.
    bool webFolder = true;
};
// Set by a program before its first GetDataPath call; by default it uses
// every part.
void SetDataFolderUse(const DataFolderUse &use);
bool UsesSkins();
// A program that uses skins says once, on standard error, why its windows
// wear the built-in look (no skin in the data folder, the named one not a
// file); a program without skins says nothing.
void NoteBuiltInLook(const QString &why);

// The data folder (no trailing "/"). Until one call has finished every
// provisioning step, each call tries again; when a step fails the call still
// returns the data folder (never another folder in its place) and
// DataPathFailure says why. The folder's "Journal" becomes the journal of
// the safe-write layer (safewrite::setJournalFolder), which first makes whole
// the files that writers killed there left half changed.
QString GetDataPath();

// Why the last GetDataPath call could not provision the data folder (the
// folder or file that cannot be made, and the reason); empty once it has.
QString DataPathFailure();

// Test seam: forgets the cached mode and the provisioned flag, as a new
// process of the same program would start (its DataFolderUse stays).
void ResetDataPathState();

} // namespace tvl
