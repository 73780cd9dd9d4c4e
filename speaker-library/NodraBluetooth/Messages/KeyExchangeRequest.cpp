/*
 * Reads, writes and describes the key-exchange request. The PEM text in "pubkey" is carried
 * unparsed, and "req" is read back without checking its value.
 */
#include "NodraBluetooth/Messages/KeyExchangeRequest.h"

#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

KeyExchangeRequest KeyExchangeRequest::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return KeyExchangeRequest(object.required<QString>("pubkey"), object.required<QString>("req"));
}

JSON::Value KeyExchangeRequest::toJSON() const
{
    return JSON::ObjectWriter().required("req", req).required("pubkey", pubkey).take();
}

QString KeyExchangeRequest::description() const
{
    return TextForm::Record(typeName).field("req", req).field("pubkey", pubkey).text();
}

} // namespace NodraBluetooth::Messages
