#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// Opens the key agreement: the sender's P-256 public key as PEM text. Travels unsealed.
struct KeyExchangeRequest {
    static constexpr const char* requestType = "keyex";
    static constexpr const char* typeName = "KeyExchangeRequest";

    explicit KeyExchangeRequest(QString pubkey, QString req = QString::fromLatin1(requestType))
        : req(std::move(req)), pubkey(std::move(pubkey))
    {
    }

    QString req;    // "req"
    QString pubkey; // "pubkey"

    static KeyExchangeRequest fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // Public keys are no secret: an unchanged copy.
    KeyExchangeRequest redacted() const { return *this; }
    QString description() const;
    bool operator==(const KeyExchangeRequest&) const = default;
};

} // namespace NodraBluetooth::Messages
