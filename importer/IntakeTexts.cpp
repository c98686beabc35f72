#include "importer/IntakeTexts.h"

#include "catalogue/TavolierConfiguration.h"
#include "foundation/ProgramContext.h"

namespace tvl {

void registerIntakeTexts(ProgramContext &context)
{
    RegisterCatalogue(context.catalogue());
}

} // namespace tvl
