#pragma once

#include "JSON/Coding.h"

#include <QString>

#include <optional>

namespace NodraBluetooth::Messages {

// Makes the speaker join a Wi-Fi network.
struct ConnectWiFiRequest {
    static constexpr const char* requestType = "conn";
    static constexpr const char* typeName = "ConnectWiFiRequest";

    ConnectWiFiRequest(QString ssid, QString passphrase, std::optional<bool> isHidden = std::nullopt,
                       std::optional<QString> security = std::nullopt,
                       QString req = QString::fromLatin1(requestType))
        : req(std::move(req)), ssid(std::move(ssid)), passphrase(std::move(passphrase)), isHidden(isHidden),
          security(std::move(security))
    {
    }

    QString req;                     // "req"
    QString ssid;                    // "s"
    QString passphrase;              // "pass"
    std::optional<bool> isHidden;    // "ishidden"
    std::optional<QString> security; // "sec"

    static ConnectWiFiRequest fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The pass phrase hidden; the type text is always "conn".
    ConnectWiFiRequest redacted() const;
    QString description() const;
    bool operator==(const ConnectWiFiRequest&) const = default;
};

} // namespace NodraBluetooth::Messages
