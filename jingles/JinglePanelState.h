#pragma once
// What one slot's panel shows, kept by the slot logic: the texts and slider
// positions set by name (as the skin names its objects), the play state and
// the slot's artist and title. The panel widget shows it; the logic reads
// bKannPauseMachen and PlayerInfo back.
#include <QHash>
#include <QString>

namespace tvl {

struct JinglePanelState {
    QHash<QString, QString> values; // skin text objects: "Chanel", "Value"
    QHash<QString, int> sliders;    // "Slider.Volume", "Slider.Balance"
    bool bKannPauseMachen = false;  // the slot plays, so the play box pauses and resumes
    QString PlayerInfo;             // Interpret + "/" + Titel
};

} // namespace tvl
