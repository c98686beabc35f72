/*
 * Keeps the editor's settings and reads and writes them in tavolier4.ini: the Global section names
 * the station database and the monitor card, the Cuesmith section holds position, BPM choices, the
 * send-all tick, key codes and menu marks, and the Message section holds the handles. Main must
 * run before the window is built. It registers the panel's tool-tip texts in the program
 * catalogue, then finds the station database and prepares the cue-image database, returning false
 * after a message when either cannot be had. The remaining methods each load or save one group of
 * settings when called.
 */
#include "cueeditor/mod_SampleMixer.h"

#include "cueeditor/UserMessages.h"
#include "cueeditor/cls_LoadImage.h"
#include "foundation/ProgramContext.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Variant.h"

#include <QFileInfo>

namespace tvl {

namespace {

// Section names in tavolier4.ini; kSection is also the section of every key code in LoadKeyMap.
const QString kSection = QStringLiteral("Cuesmith");
const QString kGlobal = QStringLiteral("Global");

// Key and German text of one catalogue entry, as UTF-8 literals that RegisterCatalogue converts.
struct CatalogueText {
    const char *key;
    const char *description;
};

// Tool tips of the monitor panel's skin objects, by object name.
const CatalogueText kCatalogue[] = {
    {"cuepoint_new", "Neue Start- Stopmarke"},
    {"cuepoint_delete", "Start- Stopmarke löschen"},
    {"cuepoint_save", "Start- Stopmarken speichern"},
    {"cuepoint_aktivate", "Geänderte Start- Stoppositionen übernehmen"},
    {"Button.Send.2.Player", "Aktuelle Einstellung zum Player / Playlist übertragen"},
    {"Button.Config", "CUESMITH Einstellungen"},
    {"Button.Cuepoints", "Start- Stoppmakten"},
    {"Button.Frame.Start", "Zum Anfang"},
    {"Button.Frame.Zurück", "Zurück"},
    {"Button.Frame.Vor", "Vorwärts"},
    {"Button.Frame.End", "Zum Ende"},
    {"Button.Frame.Pos.Start.Zurück", "Startmarke einen Frame zurück"},
    {"Button.Frame.Pos.Start.Set", "Startmarke an Positionszeiger setzen"},
    {"Button.Frame.Pos.Start.Vor", "Startmarke einen Frame vorwärts"},
    {"Button.Frame.Pos.Stop.Zurück", "Stopmarke einen Frame zurück"},
    {"Button.Frame.Pos.Stop.Set", "Stopmarke an Positionszeiger setzen"},
    {"Button.Frame.Pos.Stop.Vor", "Stopmarke einen Frame vorwärts"},
    {"CheckBox.Play.Direktion", "Loop von Start- bis Stopmarke"},
    {"Button.Play.Loop", "Play von Start- bis Stopmarke"},
    {"CheckBox.Sample.Ansicht", "Sampleansicht ändern"},
    {"Button.Stop", "Stop"},
    {"Button.Goto.Start", "Play ab Startmarke"},
    {"Button.Goto.Pos", "Play ab Positionszeiger"},
    {"Button.Goto.Stop", "Play ab Stopmarke"},
    {"Button.Play.All", "Play"},
    {"bpm_compute_bpm", "BPM Wert berechnen"},
    {"bpm_save", "BPM Wert speichern"},
    {"bpm_start_zur", "Startmarke einen Takt zurück"},
    {"bpm_start_vor", "Startmarke einen Takt vorwärts"},
    {"bpm_stop_zur", "Stopmarke einen Takt zurück"},
    {"bpm_stop_vor", "Stopmarke einen Takt vorwärts"},
    {"bpm_sec_zur", "Start- Stopmarke um einen Frame zurück"},
    {"bpm_sec_vor", "Start- Stopmarke um einen Frame vorwäts"},
};

} // namespace

mod_SampleMixer::mod_SampleMixer(ProgramContext &context) : m_context(context)
{
    m_ini.INI_SetFilename(QStringLiteral("tavolier4.ini"), true);
}

QString mod_SampleMixer::dataPath() const
{
    return m_context.dataPath();
}

const QList<KeyCommand> &mod_SampleMixer::keyCommands()
{
    // Built once, on the first call. Each entry gives a skin object's name and the code used when
    // the ini holds none; the names are also the ini keys in LoadKeyMap, so renaming an entry
    // changes which stored key it reads.
    static const QList<KeyCommand> table{
        {QStringLiteral("Button.Send.2.Player"), 13},
        {QStringLiteral("Button.Frame.Start"), 1},
        {QStringLiteral("Button.Frame.Zurück"), 1},
        {QStringLiteral("Button.Frame.Vor"), 1},
        {QStringLiteral("Button.Frame.End"), 1},
        {QStringLiteral("Button.Frame.Pos.Start.Zurück"), 65},
        {QStringLiteral("Button.Frame.Pos.Start.Set"), 83},
        {QStringLiteral("Button.Frame.Pos.Start.Vor"), 68},
        {QStringLiteral("Button.Frame.Pos.Stop.Zurück"), 70},
        {QStringLiteral("Button.Frame.Pos.Stop.Set"), 71},
        {QStringLiteral("Button.Frame.Pos.Stop.Vor"), 72},
        {QStringLiteral("CheckBox.Play.Direktion"), 1},
        {QStringLiteral("Button.Play.Loop"), 1},
        {QStringLiteral("CheckBox.Sample.Ansicht"), 1},
        {QStringLiteral("Button.Stop"), 1},
        {QStringLiteral("Button.Goto.Start"), 1},
        {QStringLiteral("Button.Goto.Pos"), 1},
        {QStringLiteral("Button.Goto.Stop"), 1},
        {QStringLiteral("Button.Play.All"), 1},
        {QStringLiteral("Display.Position"), 1},
        {QStringLiteral("Display.Positions.Zeiger"), 1},
        {QStringLiteral("Display.Positions.Start"), 1},
        {QStringLiteral("Display.Positions.Stop"), 1},
    };
    return table;
}

bool mod_SampleMixer::Main(UserMessages &messages)
{
    // The catalogue is filled before the settings check, so it is filled even when Main returns
    // false.
    RegisterCatalogue();
    return LoadEditorSettings(messages);
}

void mod_SampleMixer::RegisterCatalogue()
{
    // Each entry gets an empty value and an empty last argument; only key and description come
    // from the table.
    for (const CatalogueText &t : kCatalogue)
        m_context.catalogue().NewItem(QString::fromUtf8(t.key), vbrt::Variant(QString()),
                                      QString::fromUtf8(t.description), QString());
}

bool mod_SampleMixer::LoadEditorSettings(UserMessages &messages)
{
    const QString data = dataPath();
    const QString defaultDb = data + QStringLiteral("/tavolier.mdb");
    // The ini's dbname wins when it names a file; otherwise the default tavolier.mdb in the data
    // folder is tried, and when that is missing as well the message names the default path.
    sLibraryDB = m_ini.INI_GetKeyValue(kGlobal, QStringLiteral("dbname"), defaultDb);
    if (!QFileInfo(sLibraryDB).isFile()) {
        sLibraryDB = defaultDb;
        if (!QFileInfo(sLibraryDB).isFile()) {
            messages.showMessage(QStringLiteral("Datenbank ") + sLibraryDB +
                                 QStringLiteral(" nicht gefunden !!"));
            return false;
        }
    }

    sImageDB = data + QStringLiteral("/cueimage.mdb");
    // Run on every start, so a missing cache file or table is made before the window is built.
    if (!cls_LoadImage::PrepareDatabase(sImageDB, sLibraryDB)) {
        // A cache that cannot be made is no cache not found: the cause is said.
        const QString why = shell::whyNotWritable(sImageDB, true);
        messages.showMessage(QStringLiteral("Datenbank ") + sImageDB +
                             (why.isEmpty() ? QStringLiteral(" nicht gefunden !!")
                                            : QStringLiteral(" kann nicht angelegt werden: ") + why));
        return false;
    }

    // The suite settings' choice: the named skin where it is a file of the
    // skin folder, else the default one (a name that stands for a pipe or a
    // folder is said there).
    sSkinFile = m_context.skinFilePath();

    // Any stored value other than 0 means the box is ticked.
    lSendConti = m_ini.INI_GetSettingLong(kSection, QStringLiteral("sendconti"), 0) != 0 ? 1 : 0;
    // BPM choices are kept as their display texts, for example "80 - 150 BPM", with these texts as
    // defaults.
    sBPMRange = m_ini.INI_GetKeyValue(kSection, QStringLiteral("BPMRange"), QStringLiteral("80 - 150 BPM"));
    sBPMFilter = m_ini.INI_GetKeyValue(kSection, QStringLiteral("BPMFilter"), QStringLiteral("500 Hz"));
    sBPMTakte = m_ini.INI_GetKeyValue(kSection, QStringLiteral("BPMTakte"), QStringLiteral("8 Takte"));
    sBPMPosition =
        m_ini.INI_GetKeyValue(kSection, QStringLiteral("BPMPosition"), QStringLiteral("Startposition"));
    sBPMSeekMax = m_ini.INI_GetKeyValue(kSection, QStringLiteral("BPMSeekMax"), QStringLiteral("50 %"));
    sBPMSeekFrom =
        m_ini.INI_GetKeyValue(kSection, QStringLiteral("BPMSeekFrom"), QStringLiteral("Dateianfang"));
    // Positions are in twips; 0, the default, counts as no position, and Form_Load then keeps the
    // window where it is.
    lPosTop = m_ini.INI_GetSettingLong(kSection, QStringLiteral("PosTop"), 0);
    lPosLeft = m_ini.INI_GetSettingLong(kSection, QStringLiteral("PosLeft"), 0);
    return true;
}

void mod_SampleMixer::SaveEditorSettings()
{
    // Window position, BPM choices and the send-all tick are written here; key codes are only ever
    // read, and menu marks have their own save.
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("PosTop"), QString::number(lPosTop));
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("PosLeft"), QString::number(lPosLeft));
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("BPMRange"), sBPMRange);
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("BPMFilter"), sBPMFilter);
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("BPMTakte"), sBPMTakte);
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("BPMPosition"), sBPMPosition);
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("BPMSeekMax"), sBPMSeekMax);
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("BPMSeekFrom"), sBPMSeekFrom);
    SaveSendConti();
}

void mod_SampleMixer::SaveSendConti()
{
    // Also called on its own, to store just the send-all tick.
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("sendconti"), QString::number(lSendConti));
}

KeyMap mod_SampleMixer::LoadKeyMap()
{
    KeyMap map;
    // The map keeps the table's order; a key the ini lacks gets the table's default code.
    for (const KeyCommand &k : keyCommands())
        map.append({k.name, m_ini.INI_GetSettingLong(kSection, k.name, k.defaultCode, 0)});
    return map;
}

MenuMarks mod_SampleMixer::LoadMenuMarks()
{
    MenuMarks marks;
    // Without stored values, topmost is off and the other two are on; any nonzero value counts as
    // ticked.
    marks.mnuZorder = m_ini.INI_GetSettingLong(kSection, QStringLiteral("mnuZorder"), 0) != 0;
    marks.mnuStopMonitor = m_ini.INI_GetSettingLong(kSection, QStringLiteral("mnuStopMonitor"), 1) != 0;
    marks.mnuCuesmithPosZeiger =
        m_ini.INI_GetSettingLong(kSection, QStringLiteral("mnuCuesmithPosZeiger"), 1) != 0;
    return marks;
}

void mod_SampleMixer::SaveMenuMarks(const MenuMarks &marks)
{
    // Ticks are written as -1 or 0; LoadMenuMarks tests for nonzero, so -1 reads back as ticked.
    const auto flag = [](bool on) { return on ? QStringLiteral("-1") : QStringLiteral("0"); };
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("mnuZorder"), flag(marks.mnuZorder));
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("mnuStopMonitor"), flag(marks.mnuStopMonitor));
    m_ini.INI_WriteKeyValue(kSection, QStringLiteral("mnuCuesmithPosZeiger"),
                            flag(marks.mnuCuesmithPosZeiger));
}

bool mod_SampleMixer::PublishHandle(qint32 handle)
{
    // Returns whether the handle could be written as Handle.Cuesmith in the Message section; main
    // reports the handle as unpublished when it could not.
    return m_ini.PublishMessageHandle(QStringLiteral("Message"), QStringLiteral("Handle.Cuesmith"), handle);
}

QStringList mod_SampleMixer::MessageSection()
{
    return m_ini.INI_GetSection(QStringLiteral("Message"));
}

QString mod_SampleMixer::MonitorCardName()
{
    return m_ini.INI_GetKeyValue(kGlobal, QStringLiteral("SCardNameMonitor"));
}

} // namespace tvl
