#pragma once
// An error report on the in-process bus.
#include <QString>

namespace tvl {

class TVLErrorMessage {
public:
    qint32 ErrNumber = 0;
    QString ErrDescription;
    QString ErrDescriptionEx;
    QString ErrModuleName;
};

} // namespace tvl
