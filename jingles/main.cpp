// Stingerdeck: the station's jingle player. Plays the jingle list's entries
// on a row of slots at the jingle mixer's command and ends when the mixer is
// gone. No command line.
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "foundation/StartFailureBox.h"
#include "jingles/Stingerdeck.h"
#include "jingles/frmStingerdeck.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Without a display the player still runs, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // What it asks of its data folder, and a failed start shown in a box too.
    tvl::SetDataFolderUse({.skins = true, .webFolder = false});
    tvl::showStartFailuresInWindows();
    // The window only hides when closed; the watchdog ends the program.
    app.setQuitOnLastWindowClosed(false);

    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Stingerdeck"), failure);
    tvl::Stingerdeck logic(context);
    tvl::frmStingerdeck window(logic, context);
    QObject::connect(&logic, &tvl::Stingerdeck::mixerGone, &app, [&logic] {
        std::fprintf(
            stderr,
            "Stingerdeck endet: kein Jingle-Mischer unter dem Handle %d ([Global] Jingle.Mixer.Handle)\n",
            logic.lMixerHandle);
        QCoreApplication::exit(0);
    });
    window.Form_Load();
    // A handle the settings file does not hold is not claimed: the mixer
    // cannot reach this player (the reason went to standard error).
    if (logic.bHandlePublished)
        std::printf(
            "Stingerdeck: %d Slots; Nachrichten-Handle %d in [Global] Jingle.Player.Handle; Mischer %d\n",
            logic.jingleSlots().playerCount(), logic.GXMessage1().MessageHandle(), logic.lMixerHandle);
    else
        std::printf("Stingerdeck: %d Slots; Nachrichten-Handle %d nicht veröffentlicht; Mischer %d\n",
                    logic.jingleSlots().playerCount(), logic.GXMessage1().MessageHandle(),
                    logic.lMixerHandle);
    std::fflush(stdout);
    return QApplication::exec();
}
