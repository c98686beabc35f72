#pragma once
// Program-wide values of Pulsemeter: the command line, the program title, the
// beat finder settings of section "Pulsemeter" in tavolier4.ini and the
// in-process message bus that the window and its panel share.
//
// Command line: blank-separated tokens key=value. The key is lower-cased,
// the value is the text after the first "=" (further "=" included). Tokens
// without "=" are ignored; when a key is given twice the first value counts.
// Keys read: fid (the track), cmd ("auto": hidden automatic run), plid (the
// playlist entry the announcements name).
#include "beatfinder/BeatFinderPrompts.h"
#include "foundation/TVLMessageBus.h"
#include "platform/vbrt/Dictionary.h"

#include <QString>

namespace tvl {

// The analysis settings as the panel shows them; each is named after its key.
struct BeatFinderSettings {
    QString BPMRange = QStringLiteral("80 - 150 BPM");
    QString BPMFilter = QStringLiteral("500 Hz");
    QString BPMTakte = QStringLiteral("8 Takte");
    QString BPMPosition = QStringLiteral("Startposition");
    QString BPMSeekMax = QStringLiteral("50 %");
    QString BPMSeekFrom = QStringLiteral("Dateianfang");
};

class PulsemeterProgram {
public:
    static inline const QString SettingsSection = QStringLiteral("Pulsemeter");

    QString ProgramTitle;
    vbrt::Dictionary<QString> CommandArgs; // keys compared exactly, insertion order kept
    BeatFinderSettings Settings;

    // Adds the pairs of the command line text to CommandArgs.
    void ParseCommandLine(const QString &commandLine);
    // The value of a key; the empty text when the command line did not give it.
    QString Arg(const QString &key) const;
    // cmd is exactly "auto".
    bool IsAutomatic() const;

    // Tests that a station database exists (the "dbname" setting, else the
    // data folder's tavolier.mdb) and reads the six settings. Shows the
    // "Datenbank ... nicht gefunden !!" box and returns false when neither
    // file exists.
    bool LoadSettings(BeatFinderPrompts &prompts);
    // Writes the six settings back.
    void SaveSettings() const;

    TVLMessageBus &MessageBus() { return m_bus; }

private:
    TVLMessageBus m_bus;
};

} // namespace tvl
