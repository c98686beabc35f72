#pragma once
// One entry of the folder-mapping list read from "ChangeDir.conf".
#include <QString>

namespace tvl {

struct TvlHelper {
    QString Name;     // "Dummy" for the first entry, "Dir" for a mapping
    QString PathFrom; // folder prefix to replace
    QString PathTo;   // folder that replaces it
};

} // namespace tvl
