/*
 * Declares the request that carries the executed bonding token. Its constructor defaults req to
 * requestType, so a caller usually gives only the token.
 */
#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// Hands the speaker the cloud's executed bonding token.
struct BondingResultTokenRequest {
    static constexpr const char* requestType = "bondresult";
    static constexpr const char* typeName = "BondingResultTokenRequest";

    explicit BondingResultTokenRequest(QString token, QString req = QString::fromLatin1(requestType))
        : req(std::move(req)), token(std::move(token))
    {
    }

    // Declared before token, matching the order of the constructor's initialiser list.
    QString req;   // "req"
    QString token; // "token"

    static BondingResultTokenRequest fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The token hidden.
    BondingResultTokenRequest redacted() const;
    QString description() const;
    // Compares req as well as token, so a copy read from JSON with a different req is not equal.
    bool operator==(const BondingResultTokenRequest&) const = default;
};

} // namespace NodraBluetooth::Messages
