/*
 * Reads, writes and describes the request that carries the bonding token. fromJSON requires both
 * members, and the JSON holds "req" before "bondtoken".
 */
#include "NodraBluetooth/Messages/BondingTokenDeviceAuthRequest.h"

#include "NodraBluetooth/Messages/RedactedText.h"
#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

BondingTokenDeviceAuthRequest BondingTokenDeviceAuthRequest::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return BondingTokenDeviceAuthRequest(object.required<QString>("bondtoken"), object.required<QString>("req"));
}

JSON::Value BondingTokenDeviceAuthRequest::toJSON() const
{
    return JSON::ObjectWriter().required("req", req).required("bondtoken", bondtoken).take();
}

BondingTokenDeviceAuthRequest BondingTokenDeviceAuthRequest::redacted() const
{
    // Only bondtoken is replaced; req is kept so logs still show which request this was.
    return BondingTokenDeviceAuthRequest(redactedText, req);
}

QString BondingTokenDeviceAuthRequest::description() const
{
    // Shows the bonding token itself; only the description of the redacted copy hides it.
    return TextForm::Record(typeName).field("req", req).field("bondtoken", bondtoken).text();
}

} // namespace NodraBluetooth::Messages
