#include "foundation/ProgramContext.h"

#include "foundation/Mod_API.h"

namespace tvl {

ProgramContext::ProgramContext() : m_dataPath(GetDataPath()) {}

} // namespace tvl
