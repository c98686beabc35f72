#pragma once
// The cue-point properties dialog ("Eigenschaften") without its window: the
// name, type, hot key and loop count of one cue point. "OK" writes them
// into the cue point and marks it changed; "Abbrechen" leaves it alone.
#include "library/CuePoint.h"

#include <QList>
#include <QString>
#include <utility>

namespace tvl {

class CuepointDialogModel {
public:
    CuepointDialogModel();

    // The types offered, in list order: name and number (SwapTo, PlayFrom,
    // PlayFromTo, Jingle).
    const QList<std::pair<QString, qint32>> &types() const { return m_types; }
    // Loads the cue point into the controls.
    void SetCuePointData(CuePoint &ccPoint);

    // The controls' state.
    QString txtName;
    int typeIndex = -1; // -1: no type selected
    int keyIndex = -1;  // 0: the empty key, 1..5 the keys; -1: none selected
    int loops = 0;      // the scroll bar, 0..100
    QString txtLoop = QStringLiteral("0");

    // The type list's click: choosing "Jingle" empties the key of a cue
    // point that has one; choosing another type gives it back.
    void selectType(int index);
    void selectKey(int index) { keyIndex = index; }
    void scrollLoops(int value);
    int FindTypeIndex(qint32 type) const;

    // "OK": writes the controls into the cue point, marks it changed.
    void ok();

private:
    QList<std::pair<QString, qint32>> m_types;
    CuePoint *m_cue = nullptr;
};

} // namespace tvl
