/*
 * Declares the request to forget a network, with every member that the NodraBluetoothRequest
 * concept asks for. The constructor fills req with requestType unless a value that was read is
 * passed in.
 */
#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// Makes the speaker forget one Wi-Fi network.
struct RemoveWiFiRequest {
    static constexpr const char* requestType = "remove";
    static constexpr const char* typeName = "RemoveWiFiRequest";

    explicit RemoveWiFiRequest(QString ssid, QString req = QString::fromLatin1(requestType))
        : req(std::move(req)), ssid(std::move(ssid))
    {
    }

    QString req;  // "req"
    QString ssid; // "s"

    static RemoveWiFiRequest fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // An SSID is not treated as a secret, so the logged copy is unchanged.
    RemoveWiFiRequest redacted() const { return *this; }
    QString description() const;
    bool operator==(const RemoveWiFiRequest&) const = default;
};

} // namespace NodraBluetooth::Messages
