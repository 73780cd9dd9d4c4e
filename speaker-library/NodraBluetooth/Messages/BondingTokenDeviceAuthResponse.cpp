/*
 * Reads, writes and describes the speaker's answer to a bonding token: one required "token"
 * member. The "rsp" member is neither read nor written here.
 */
#include "NodraBluetooth/Messages/BondingTokenDeviceAuthResponse.h"

#include "NodraBluetooth/Messages/RedactedText.h"
#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

BondingTokenDeviceAuthResponse BondingTokenDeviceAuthResponse::fromJSON(const JSON::Reader& reader)
{
    return BondingTokenDeviceAuthResponse{reader.object().required<QString>("token")};
}

JSON::Value BondingTokenDeviceAuthResponse::toJSON() const
{
    return JSON::ObjectWriter().required("token", token).take();
}

BondingTokenDeviceAuthResponse BondingTokenDeviceAuthResponse::redacted() const
{
    // The whole record is hidden, since token is its only field.
    return BondingTokenDeviceAuthResponse{redactedText};
}

QString BondingTokenDeviceAuthResponse::description() const
{
    return TextForm::Record("BondingTokenDeviceAuthResponse").field("token", token).text();
}

} // namespace NodraBluetooth::Messages
