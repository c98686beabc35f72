/*
 * Copies or resets the four value slots of a message, so one reused record can carry new values
 * without touching its other fields.
 */
#include "foundation/TVLMessage.h"

namespace tvl {

void TVLMessage::SetMessageValue(const TVLMessage &cMess)
{
    MessageValue = cMess.MessageValue;
    MessageValue_1 = cMess.MessageValue_1;
    MessageValue_2 = cMess.MessageValue_2;
    MessageValue_3 = cMess.MessageValue_3;
}

void TVLMessage::ClearValue()
{
    MessageValue = vbrt::Variant::Null();
    MessageValue_1 = vbrt::Variant::Null();
    MessageValue_2 = vbrt::Variant::Null();
    MessageValue_3 = vbrt::Variant::Null();
}

} // namespace tvl
