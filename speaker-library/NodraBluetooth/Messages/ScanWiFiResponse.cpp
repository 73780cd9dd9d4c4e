/*
 * Reads and writes a Wi-Fi scan answer as a JSON object whose one required key "nets" holds the
 * list of networks, each coded by WiFiNetwork.
 */
#include "NodraBluetooth/Messages/ScanWiFiResponse.h"

#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

ScanWiFiResponse ScanWiFiResponse::fromJSON(const JSON::Reader& reader)
{
    return ScanWiFiResponse{reader.object().required<QList<WiFiNetwork>>("nets")};
}

JSON::Value ScanWiFiResponse::toJSON() const
{
    return JSON::ObjectWriter().required("nets", networks).take();
}

QString ScanWiFiResponse::description() const
{
    return TextForm::Record("ScanWiFiResponse").field("networks", networks).text();
}

} // namespace NodraBluetooth::Messages
