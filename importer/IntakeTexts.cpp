/*
 * Hands the program context's catalogue to RegisterCatalogue and returns its result unchanged.
 */
#include "importer/IntakeTexts.h"

#include "catalogue/TavolierConfiguration.h"
#include "foundation/ProgramContext.h"

namespace tvl {

QString registerIntakeTexts(ProgramContext &context)
{
    return RegisterCatalogue(context.catalogue());
}

} // namespace tvl
