/*
 * Gives the phone number's logged copy, which holds the redaction text instead of the number.
 */
#include "OlvaneCloud/Types/PhoneNumber.h"

namespace OlvaneCloud::Types {

PhoneNumber PhoneNumber::redacted() const
{
    return PhoneNumber{redactedText};
}

} // namespace OlvaneCloud::Types
