#pragma once
// The running program's version text, as the programs show it in captions.
#include <QString>

namespace tvl {

// major.minor.revision, each in decimal without padding: version 4.03.0240
// gives 4.3.240. Missing parts count as 0.
QString GetVersionText();
QString versionTextOf(const QString &version);

} // namespace tvl
