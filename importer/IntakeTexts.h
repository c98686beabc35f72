#pragma once
// Registers the station's catalogue and hands the texts the importer shows
// to the program's own catalogue.
namespace tvl {

class ProgramContext;

void registerIntakeTexts(ProgramContext &context);

} // namespace tvl
