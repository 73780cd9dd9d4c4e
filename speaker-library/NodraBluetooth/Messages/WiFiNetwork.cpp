/*
 * Codes one scanned network as a JSON object with one-letter keys: "s", "l" and "f" are required
 * and "u" is optional. description() names the same four fields by their long names.
 */
#include "NodraBluetooth/Messages/WiFiNetwork.h"

#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

WiFiNetwork WiFiNetwork::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Arguments follow the field order ssid, strength, frequency, isUnprotected; a missing "u"
    // leaves isUnprotected empty.
    return WiFiNetwork{object.required<QString>("s"), object.required<qint64>("l"), object.required<qint64>("f"),
                       object.optional<bool>("u")};
}

JSON::Value WiFiNetwork::toJSON() const
{
    return JSON::ObjectWriter()
        .required("s", ssid)
        .required("l", strength)
        .required("f", frequency)
        .optional("u", isUnprotected)
        .take();
}

QString WiFiNetwork::description() const
{
    return TextForm::Record("WiFiNetwork")
        .field("ssid", ssid)
        .field("strength", strength)
        .field("frequency", frequency)
        .field("isUnprotected", isUnprotected)
        .text();
}

} // namespace NodraBluetooth::Messages
