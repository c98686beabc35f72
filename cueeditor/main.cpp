// Cuesmith: the cue-point editor the station player hands one track at a
// time ("global.cuesmith" in the data folder, then MsgCueLoadTrack). One
// instance per data folder; no command line.
#include "cueeditor/UserMessages.h"
#include "cueeditor/frmSampleMixer.h"
#include "cueeditor/mod_SampleMixer.h"
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "foundation/StartFailureBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

// Message boxes with OK only; without a screen the text goes to standard error.
class BoxMessages : public tvl::UserMessages {
public:
    void showMessage(const QString &text) override
    {
        std::fprintf(stderr, "Cuesmith: %s\n", qUtf8Printable(text));
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::information(nullptr, QApplication::applicationName(), text);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // What it asks of its data folder, and a failed start shown in a box too.
    tvl::SetDataFolderUse({.skins = true, .webFolder = false});
    tvl::showStartFailuresInWindows();
    QApplication::setApplicationName(QStringLiteral("Cuesmith"));

    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Cuesmith"), failure);
    tvl::mod_SampleMixer settings(context);
    BoxMessages messages;
    if (!settings.Main(messages))
        return 1;
    // A second start ends here; the running editor is left as it is.
    tvl::SingleInstance instance(context.dataPath(), QStringLiteral("Cuesmith"));
    if (!instance.acquire(QByteArrayLiteral("start")))
        return tvl::laterStartStatus(QStringLiteral("Cuesmith"), instance);
    instance.setMessageHandler([](const QByteArray &) {});

    tvl::frmSampleMixer window(settings, context);
    window.Form_Load();
    window.show();
    // A handle the settings file does not hold is not claimed: the player
    // cannot reach this editor (the reason went to standard error).
    if (window.model().bHandlePublished)
        std::printf("Cuesmith: message handle %d in [Message] Handle.Cuesmith of %s/tavolier4.ini\n",
                    window.GXMessage1().MessageHandle(), qUtf8Printable(context.dataPath()));
    else
        std::printf("Cuesmith: message handle %d not published\n", window.GXMessage1().MessageHandle());
    std::fflush(stdout);
    return QApplication::exec();
}
