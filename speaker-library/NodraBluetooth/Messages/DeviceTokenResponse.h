#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// The speaker's device token, itself JSON text.
struct DeviceTokenResponse {
    static constexpr const char* responseType = "devicetoken";
    static QString typeName() { return QStringLiteral("DeviceTokenResponse"); }

    QString token; // "token"

    static DeviceTokenResponse fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The token hidden.
    DeviceTokenResponse redacted() const;
    QString description() const;
    bool operator==(const DeviceTokenResponse&) const = default;
};

} // namespace NodraBluetooth::Messages
