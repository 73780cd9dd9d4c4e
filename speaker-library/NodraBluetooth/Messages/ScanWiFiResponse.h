/*
 * Declares the answer to a Wi-Fi scan request, a list of networks coded in ScanWiFiResponse.cpp.
 */
#pragma once

#include "NodraBluetooth/Messages/WiFiNetwork.h"

#include <QList>

namespace NodraBluetooth::Messages {

// The networks a speaker sees.
struct ScanWiFiResponse {
    // The same text as ScanWiFiRequest's request type, so request and answer share "scan".
    static constexpr const char* responseType = "scan";
    static QString typeName() { return QStringLiteral("ScanWiFiResponse"); }

    QList<WiFiNetwork> networks; // "nets"

    static ScanWiFiResponse fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // No field is hidden, so the redacted form is an unchanged copy.
    ScanWiFiResponse redacted() const { return *this; }
    QString description() const;
    bool operator==(const ScanWiFiResponse&) const = default;
};

} // namespace NodraBluetooth::Messages
