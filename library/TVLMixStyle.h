#pragma once
// A mix-in or mix-out style in parsed form: four times, a volume and an
// optional type, as held in the columns MixIn and MixOut.
#include <QObject>
#include <QtGlobal>

namespace tvl {

class TVLMixStyle : public QObject {
    Q_OBJECT
public:
    qint32 MixTime1 = 0;
    qint32 MixTime2 = 0;
    qint32 MixTime3 = 0;
    qint32 MixTime4 = 0;
    qint32 MixVolume = 0;
    qint32 MixTime = 0; // effective mix time in ms; never part of the text
    qint32 MixType = 0;
    bool IsMix = false; // parsed from a text of at least five items

    // Raises Change; the holder uses it to flag the style as edited.
    void ChangeMix() { emit Change(); }

signals:
    void Change();
};

} // namespace tvl
