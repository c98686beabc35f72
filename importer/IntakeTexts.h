#pragma once
// Registers the station's catalogue, with the texts the importer shows, in
// the program's own catalogue.
namespace tvl {

class ProgramContext;

void registerIntakeTexts(ProgramContext &context);

} // namespace tvl
