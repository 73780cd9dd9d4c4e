#pragma once

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// The speaker's half of the key agreement: its P-256 public key as PEM text.
struct KeyExchangeResponse {
    static constexpr const char* responseType = "keyex";
    static QString typeName() { return QStringLiteral("KeyExchangeResponse"); }

    QString pubkey; // "pubkey"

    static KeyExchangeResponse fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    KeyExchangeResponse redacted() const { return *this; }
    QString description() const;
    bool operator==(const KeyExchangeResponse&) const = default;
};

} // namespace NodraBluetooth::Messages
