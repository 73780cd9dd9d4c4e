#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// Hands the speaker the cloud's bonding token, for the speaker to answer.
struct BondingTokenDeviceAuthRequest {
    static constexpr const char* requestType = "bondtokenauth";
    static constexpr const char* typeName = "BondingTokenDeviceAuthRequest";

    explicit BondingTokenDeviceAuthRequest(QString bondtoken, QString req = QString::fromLatin1(requestType))
        : req(std::move(req)), bondtoken(std::move(bondtoken))
    {
    }

    QString req;       // "req"
    QString bondtoken; // "bondtoken"

    static BondingTokenDeviceAuthRequest fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The bonding token hidden.
    BondingTokenDeviceAuthRequest redacted() const;
    QString description() const;
    bool operator==(const BondingTokenDeviceAuthRequest&) const = default;
};

} // namespace NodraBluetooth::Messages
