#pragma once

#include "JSON/Coding.h"

#include <QString>

#include <optional>

namespace NodraBluetooth::Messages {

// One network of a Wi-Fi scan; the units of strength and frequency are the speaker's.
struct WiFiNetwork {
    QString ssid;                      // "s"
    qint64 strength = 0;               // "l"
    qint64 frequency = 0;              // "f"
    std::optional<bool> isUnprotected; // "u"

    static WiFiNetwork fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    QString description() const;
    bool operator==(const WiFiNetwork&) const = default;
};

} // namespace NodraBluetooth::Messages
