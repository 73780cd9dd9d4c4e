/*
 * Reads, writes and describes the bonding-result request. fromJSON requires both "token" and
 * "req", and toJSON writes "req" first.
 */
#include "NodraBluetooth/Messages/BondingResultTokenRequest.h"

#include "NodraBluetooth/Messages/RedactedText.h"
#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

BondingResultTokenRequest BondingResultTokenRequest::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // The "req" value read here is passed on unchecked, so a value other than requestType survives
    // a round trip.
    return BondingResultTokenRequest(object.required<QString>("token"), object.required<QString>("req"));
}

JSON::Value BondingResultTokenRequest::toJSON() const
{
    return JSON::ObjectWriter().required("req", req).required("token", token).take();
}

BondingResultTokenRequest BondingResultTokenRequest::redacted() const
{
    // Keeps req so the logged copy still shows the request type.
    return BondingResultTokenRequest(redactedText, req);
}

QString BondingResultTokenRequest::description() const
{
    return TextForm::Record(typeName).field("req", req).field("token", token).text();
}

} // namespace NodraBluetooth::Messages
