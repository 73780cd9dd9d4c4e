/*
 * Reads, writes and describes the device-token answer. The token stays a plain string and is not
 * parsed as JSON here.
 */
#include "NodraBluetooth/Messages/DeviceTokenResponse.h"

#include "NodraBluetooth/Messages/RedactedText.h"
#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

DeviceTokenResponse DeviceTokenResponse::fromJSON(const JSON::Reader& reader)
{
    return DeviceTokenResponse{reader.object().required<QString>("token")};
}

JSON::Value DeviceTokenResponse::toJSON() const
{
    return JSON::ObjectWriter().required("token", token).take();
}

DeviceTokenResponse DeviceTokenResponse::redacted() const
{
    // Hides the whole token, since it is the record's only field.
    return DeviceTokenResponse{redactedText};
}

QString DeviceTokenResponse::description() const
{
    return TextForm::Record("DeviceTokenResponse").field("token", token).text();
}

} // namespace NodraBluetooth::Messages
