/*
 * Maps the speaker's state record to and from JSON, and to a readable description. All eight
 * members are read with required, none as optional. The short JSON keys map to longer field names,
 * and the description uses those field names.
 */
#include "NodraBluetooth/Messages/NodraStateResponse.h"

#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

NodraStateResponse NodraStateResponse::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Brace initialisation fills the fields in declaration order, so this list must keep the
    // header's order: protover, build, name, s, sn, iscon, ipwifi, ipeth. If two strings are
    // swapped, the code still compiles silently.
    return NodraStateResponse{
        object.required<QString>("protover"), object.required<QString>("build"),
        object.required<QString>("name"),     object.required<QString>("s"),
        object.required<QString>("sn"),       object.required<bool>("iscon"),
        object.required<QString>("ipwifi"),   object.required<QString>("ipeth"),
    };
}

JSON::Value NodraStateResponse::toJSON() const
{
    return JSON::ObjectWriter()
        .required("protover", protocolVersion)
        .required("build", buildName)
        .required("name", deviceName)
        .required("s", ssid)
        .required("sn", serialNumber)
        .required("iscon", wiFiConnected)
        .required("ipwifi", ipAddressWiFi)
        .required("ipeth", ipAddressEthernet)
        .take();
}

QString NodraStateResponse::description() const
{
    // Uses the C++ field names, not the JSON keys: for example "ssid" instead of "s".
    return TextForm::Record("NodraStateResponse")
        .field("protocolVersion", protocolVersion)
        .field("buildName", buildName)
        .field("deviceName", deviceName)
        .field("ssid", ssid)
        .field("serialNumber", serialNumber)
        .field("wiFiConnected", wiFiConnected)
        .field("ipAddressWiFi", ipAddressWiFi)
        .field("ipAddressEthernet", ipAddressEthernet)
        .text();
}

} // namespace NodraBluetooth::Messages
