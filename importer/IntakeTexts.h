#pragma once
// Registers the station's catalogue, with the texts the importer shows, in
// the program's own catalogue.
#include <QString>

namespace tvl {

class ProgramContext;

// Empty, or the language file that cannot be read (RegisterCatalogue).
QString registerIntakeTexts(ProgramContext &context);

} // namespace tvl
