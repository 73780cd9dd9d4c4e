#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// The speaker's answer to a bonding token.
struct BondingTokenDeviceAuthResponse {
    static constexpr const char* responseType = "bondtokenauth";
    static QString typeName() { return QStringLiteral("BondingTokenDeviceAuthResponse"); }

    QString token; // "token"

    static BondingTokenDeviceAuthResponse fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The token hidden.
    BondingTokenDeviceAuthResponse redacted() const;
    QString description() const;
    bool operator==(const BondingTokenDeviceAuthResponse&) const = default;
};

} // namespace NodraBluetooth::Messages
