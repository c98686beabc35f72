#pragma once
// The cue editor's start-up and settings: its catalogue texts, the paths of
// the station and cue-image databases and of the skin, and section
// "Cuesmith" of "tavolier4.ini" with the key codes that drive the monitor
// panel. The cue editor has no GlobalValues: this object takes its place and
// is handed to the window and panels.
#include "foundation/ToolBox.h"

#include <QList>
#include <QString>
#include <utility>

namespace tvl {

class ProgramContext;
class UserMessages;

// One configurable key: the command the monitor panel runs and its default
// key code (a Windows virtual-key code; 1, the left mouse button, is never
// delivered as a key, so such a command has no key until one is set).
struct KeyCommand {
    QString name;
    int defaultCode = 1;
};

// The key map in the order keys are compared: command name, key code.
using KeyMap = QList<std::pair<QString, int>>;

// The window's menu marks.
struct MenuMarks {
    bool mnuZorder = false;           // always on top
    bool mnuStopMonitor = true;       // stop playback when another monitor starts
    bool mnuCuesmithPosZeiger = true; // the detail view follows the play position
};

class mod_SampleMixer {
public:
    explicit mod_SampleMixer(ProgramContext &context);

    QString sLibraryDB; // the station database
    QString sImageDB;   // the cue-image database
    QString sSkinFile;  // the skin file (may not exist: then no skin)
    qint32 lSendConti = 0;
    qint32 lPosTop = 0; // window position in twips
    qint32 lPosLeft = 0;
    QString sBPMSeekFrom; // "Dateianfang", "Dateimitte" or "Positionszeiger"
    QString sBPMSeekMax;  // "50 %"
    // Kept and written back unchanged.
    QString sBPMRange;
    QString sBPMFilter;
    QString sBPMTakte;
    QString sBPMPosition;

    // The start procedure without the window: registers the texts and loads
    // the settings. False (the user told why) when the program must end.
    bool Main(UserMessages &messages);

    // The 33 texts of the panel's tool tips, into the context's catalogue.
    void RegisterCatalogue();
    // Fills the values above; checks the station database and provides the
    // cue-image database. False, after a message, when either is missing.
    bool LoadEditorSettings(UserMessages &messages);
    // PosTop, PosLeft, the BPM texts and sendconti, in this order.
    void SaveEditorSettings();
    void SaveSendConti();

    static const QList<KeyCommand> &keyCommands();
    KeyMap LoadKeyMap();
    MenuMarks LoadMenuMarks();
    void SaveMenuMarks(const MenuMarks &marks);
    // Publishes the editor's message handle as Message/Handle.Cuesmith;
    // false (said on standard error) when the file was not written.
    bool PublishHandle(qint32 handle);
    // The lines of section "Message" (key=value).
    QStringList MessageSection();
    // Global/SCardNameMonitor, read anew on every call.
    QString MonitorCardName();

    QString dataPath() const;
    ProgramContext &context() { return m_context; }

private:
    ProgramContext &m_context;
    ToolBox m_ini;
};

} // namespace tvl
