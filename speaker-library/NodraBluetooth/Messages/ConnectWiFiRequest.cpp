/*
 * Turns the Wi-Fi join request into JSON and back, and into text. "s", "pass" and "req" are
 * required. "ishidden" and "sec" are read as none when they are absent, and they are handed to the
 * writer's optional on output.
 */
#include "NodraBluetooth/Messages/ConnectWiFiRequest.h"

#include "NodraBluetooth/Messages/RedactedText.h"
#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

ConnectWiFiRequest ConnectWiFiRequest::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Arguments follow the constructor's order, so req comes last even though it is written first.
    return ConnectWiFiRequest(object.required<QString>("s"), object.required<QString>("pass"),
                              object.optional<bool>("ishidden"), object.optional<QString>("sec"),
                              object.required<QString>("req"));
}

JSON::Value ConnectWiFiRequest::toJSON() const
{
    return JSON::ObjectWriter()
        .required("req", req)
        .required("s", ssid)
        .required("pass", passphrase)
        .optional("ishidden", isHidden)
        .optional("sec", security)
        .take();
}

ConnectWiFiRequest ConnectWiFiRequest::redacted() const
{
    // req is not passed, so the copy takes the default requestType instead of the value that was
    // received; ssid, isHidden and security are kept.
    return ConnectWiFiRequest(ssid, redactedText, isHidden, security);
}

QString ConnectWiFiRequest::description() const
{
    return TextForm::Record(typeName)
        .field("req", req)
        .field("ssid", ssid)
        .field("passphrase", passphrase)
        .field("isHidden", isHidden)
        .field("security", security)
        .text();
}

} // namespace NodraBluetooth::Messages
