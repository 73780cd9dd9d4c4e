/*
 * Reads, writes and describes the speaker's public-key answer. "pubkey" is required and is kept as
 * raw text; no key parsing happens here.
 */
#include "NodraBluetooth/Messages/KeyExchangeResponse.h"

#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

KeyExchangeResponse KeyExchangeResponse::fromJSON(const JSON::Reader& reader)
{
    return KeyExchangeResponse{reader.object().required<QString>("pubkey")};
}

JSON::Value KeyExchangeResponse::toJSON() const
{
    return JSON::ObjectWriter().required("pubkey", pubkey).take();
}

QString KeyExchangeResponse::description() const
{
    return TextForm::Record("KeyExchangeResponse").field("pubkey", pubkey).text();
}

} // namespace NodraBluetooth::Messages
