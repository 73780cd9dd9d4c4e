#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// What a speaker in set-up mode says about itself; the texts are not interpreted.
struct NodraStateResponse {
    static constexpr const char* responseType = "state";
    static QString typeName() { return QStringLiteral("NodraStateResponse"); }

    QString protocolVersion;   // "protover"
    QString buildName;         // "build"
    QString deviceName;        // "name"
    QString ssid;              // "s"
    QString serialNumber;      // "sn"
    bool wiFiConnected = false; // "iscon"
    QString ipAddressWiFi;     // "ipwifi"
    QString ipAddressEthernet; // "ipeth"

    static NodraStateResponse fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    NodraStateResponse redacted() const { return *this; }
    QString description() const;
    bool operator==(const NodraStateResponse&) const = default;
};

} // namespace NodraBluetooth::Messages
