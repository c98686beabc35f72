/*
 * Asks the message layer what kind of endpoint a handle is.
 */
#include "foundation/IsMsgWindow.h"

#include "platform/gxmessage/Endpoint.h"

namespace tvl {

bool IsMsgWindow(qint32 hWnd)
{
    return gxmessage::endpointKind(hWnd) == gxmessage::EndpointKind::MessageControl;
}

} // namespace tvl
