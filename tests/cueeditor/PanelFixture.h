#pragma once
// The monitor panel's logic on a provisioned data folder, with a skin
// stand-in that records display texts and answers check box states.
#include "cueeditor/CuesmithInterface.h"
#include "cueeditor/PanelSkin.h"
#include "cueeditor/SamplePanelModel.h"
#include "foundation/TVLMessageBus.h"
#include "tests/cueeditor/CuesmithFixture.h"

#include <QHash>
#include <QSet>

namespace tvl::test {

class FakePanelSkin : public PanelSkin {
public:
    void setSkinText(const QString &name, const QString &text) override { texts[name] = text; }
    void setSliderPosition(const QString &name, int value) override { sliders[name] = value; }
    bool isSkinChecked(const QString &name) const override { return checked.contains(name); }
    QHash<QString, QString> texts;
    QHash<QString, int> sliders;
    QSet<QString> checked;
};

class PanelTest : public CuesmithTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A copy of a fixture file in the data folder's music folder.
    QString track(const QString &fixture, const QString &name = QString());
    // A hand-over record of a library track for the file.
    CuesmithInterface record(const QString &file, const QString &fid, qint32 start = 0, qint32 stop = 0);
    // Hands over and waits until the picture is shown.
    bool handOver(SamplePanelModel &panel, CuesmithInterface &r, int timeoutMs = 20000);
    std::unique_ptr<SamplePanelModel> makePanel();
    int imageRows(const QString &fid);

    std::unique_ptr<mod_SampleMixer> settingsModule;
    TVLMessageBus bus;
    FakePanelSkin skin;
    QStringList busNames;
};

} // namespace tvl::test
