/*
 * Parses the key=value command line into CommandArgs and moves the six beat finder settings
 * between Settings and the Pulsemeter section of tavolier4.ini. Both loading and saving go through
 * one list of keys and defaults, which keeps the two directions in step.
 */
#include "beatfinder/PulsemeterProgram.h"

#include "foundation/Mod_API.h"
#include "foundation/ToolBox.h"

#include <QFileInfo>

namespace tvl {

namespace {

const QString kIniFile = QStringLiteral("tavolier4.ini");

// The six settings with their keys, in the order they are read and written.
template <class Settings, class F> void forEachSetting(Settings &s, F f)
{
    // Each default comes from a fresh BeatFinderSettings and is passed as the fallback for a key
    // missing from the ini; the template serves both the mutable load and the const save.
    const BeatFinderSettings defaults;
    f(QStringLiteral("BPMRange"), s.BPMRange, defaults.BPMRange);
    f(QStringLiteral("BPMFilter"), s.BPMFilter, defaults.BPMFilter);
    f(QStringLiteral("BPMTakte"), s.BPMTakte, defaults.BPMTakte);
    f(QStringLiteral("BPMPosition"), s.BPMPosition, defaults.BPMPosition);
    f(QStringLiteral("BPMSeekMax"), s.BPMSeekMax, defaults.BPMSeekMax);
    f(QStringLiteral("BPMSeekFrom"), s.BPMSeekFrom, defaults.BPMSeekFrom);
}

bool isFile(const QString &path)
{
    // Only a regular file passes; a directory of that name does not.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

void PulsemeterProgram::ParseCommandLine(const QString &commandLine)
{
    // Splits on single blanks; doubled blanks give empty tokens, which fall out as having no "=".
    // For example, "fid=12=3" gives key "fid" and value "12=3".
    for (const QString &token : commandLine.split(QLatin1Char(' '))) {
        const qsizetype eq = token.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Only the key is lower-cased, and Arg looks keys up exactly, so callers ask with
        // lower-case keys.
        const QString key = token.left(eq).toLower();
        // A repeated key keeps its first value.
        if (!CommandArgs.Exists(key))
            CommandArgs.Add(key, token.mid(eq + 1));
    }
}

QString PulsemeterProgram::Arg(const QString &key) const
{
    return CommandArgs.value(key);
}

bool PulsemeterProgram::IsAutomatic() const
{
    return Arg(QStringLiteral("cmd")) == QLatin1String("auto");
}

bool PulsemeterProgram::LoadSettings(BeatFinderPrompts &prompts)
{
    ToolBox ini;
    ini.INI_SetFilename(kIniFile, true);
    const QString fallback = GetDataPath() + QStringLiteral("/tavolier.mdb");
    // The path found is only checked for existence and is not kept.
    QString db = ini.INI_GetKeyValue(QStringLiteral("Global"), QStringLiteral("dbname"), fallback);
    if (!isFile(db)) {
        db = fallback;
        if (!isFile(db)) {
            prompts.showMessage(QStringLiteral("Datenbank ") + db + QStringLiteral(" nicht gefunden !!"),
                                ProgramTitle, BeatFinderPrompts::Icon::None);
            return false;
        }
    }
    forEachSetting(Settings, [&](const QString &key, QString &value, const QString &def) {
        value = ini.INI_GetKeyValue(SettingsSection, key, def);
    });
    return true;
}

void PulsemeterProgram::SaveSettings() const
{
    ToolBox ini;
    ini.INI_SetFilename(kIniFile, true);
    // All six keys are written, including values that still equal their defaults.
    forEachSetting(Settings, [&](const QString &key, const QString &value, const QString &) {
        ini.INI_WriteKeyValue(SettingsSection, key, value);
    });
}

} // namespace tvl
