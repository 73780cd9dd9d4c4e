/*
 * Reads, writes and describes the request to forget a network. "s" and "req" are both required,
 * and toJSON writes "req" first.
 */
#include "NodraBluetooth/Messages/RemoveWiFiRequest.h"

#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

RemoveWiFiRequest RemoveWiFiRequest::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // The "req" value read here is kept as it is, even if it is not "remove".
    return RemoveWiFiRequest(object.required<QString>("s"), object.required<QString>("req"));
}

JSON::Value RemoveWiFiRequest::toJSON() const
{
    return JSON::ObjectWriter().required("req", req).required("s", ssid).take();
}

QString RemoveWiFiRequest::description() const
{
    return TextForm::Record(typeName).field("req", req).field("ssid", ssid).text();
}

} // namespace NodraBluetooth::Messages
