#pragma once
// The editor window's logic with its panel and cue-point list on a
// provisioned data folder, the station double playing the player.
#include "cueeditor/CuePointsModel.h"
#include "cueeditor/SampleMixerModel.h"
#include "platform/gxmessage/Endpoint.h"
#include "platform/gxmessage/GXMessage.h"
#include "tests/cueeditor/PanelFixture.h"
#include "tests/support/StationDouble.h"

namespace tvl::test {

class FakeEditorWindow : public EditorWindowPort {
public:
    qint32 windowHandle() const override { return endpoint.handle(); }
    void setCaption(const QString &c) override { caption = c; }
    void setTopmost(bool on) override { topmost = on; }
    void setSendAllBox(bool v, bool c) override
    {
        boxVisible = v;
        boxChecked = c;
    }
    void setCuePaneOpen(bool open) override { paneOpen = open; }
    void closeWindow() override { closed = true; }

    gxmessage::WindowEndpoint endpoint;
    QString caption;
    bool topmost = false;
    bool boxVisible = false;
    bool boxChecked = false;
    bool paneOpen = false;
    bool closed = false;
};

class EditorTest : public PanelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a hand-over of a library track (lPlID -1) or playlist entry.
    HandOver handOverOf(const QString &file, const QString &fid, qint32 plid = -1, qint32 start = 0,
                        qint32 stop = 0);
    // Loads the editor and waits for the first track's picture.
    bool loadEditor();
    // The player sends a message to the editor.
    void playerSends(qint32 message);
    QList<qint32> playerReceived() const;
    bool waitForPlayer(qint32 message, int timeoutMs = 10000);
    // Everything the editor has sent to a station role up to now, proven
    // complete: a marker sent after it through the editor's own control has
    // arrived behind it. The marker itself is not in the list.
    QList<qint32> receivedUntilNow(StationDouble &station, StationRole role);
    QList<qint32> playerReceivedUntilNow() { return receivedUntilNow(*station2, StationRole::Player); }
    qint64 count(const QString &sql, const QVariantList &params = {});

    std::unique_ptr<StationDouble> station2;
    std::unique_ptr<gxmessage::GXMessage> message;
    std::unique_ptr<SamplePanelModel> panel;
    std::unique_ptr<CuePointsModel> cues;
    FakeEditorWindow window;
    std::unique_ptr<SampleMixerModel> editor;
};

} // namespace tvl::test
