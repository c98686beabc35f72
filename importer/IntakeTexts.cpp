#include "importer/IntakeTexts.h"

#include "catalogue/TavolierConfiguration.h"
#include "foundation/ProgramContext.h"

namespace tvl {

void registerIntakeTexts(ProgramContext &context)
{
    // The registration still fills the process-wide catalogue; the texts the
    // import window shows are taken over into the context's.
    RegisterCatalogue();
    for (const ConfigObjectPtr &item : ConfigObjects::instance().AllObjects())
        context.catalogue().Add(item);
}

} // namespace tvl
