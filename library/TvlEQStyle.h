#pragma once
// An EQ style in parsed form: on flag and four bands, as held in column eq.
#include <QObject>
#include <QtGlobal>

namespace tvl {

class TvlEQStyle : public QObject {
    Q_OBJECT
public:
    qint32 band1 = 0;
    qint32 band2 = 0;
    qint32 band3 = 0;
    qint32 band4 = 0;
    qint32 EqOn = 0;
    bool IsEq = false;     // parsed from a text of exactly five items
    bool IsChange = false; // set by the holder; entry updates write eq only then

    void ChangeEQ() { emit Change(); }

signals:
    void Change();
};

} // namespace tvl
