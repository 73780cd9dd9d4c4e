#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

namespace OlvaneCloud::Types {

// A phone number as text, coded as a bare JSON string. Logged only redacted.
struct PhoneNumber {
    QString rawValue{};

    static PhoneNumber fromJSON(const JSON::Reader& reader) { return PhoneNumber{reader.string()}; }
    JSON::Value toJSON() const { return JSON::Coding<QString>::encode(rawValue); }
    // "<redacted>" whatever the number.
    PhoneNumber redacted() const;
    QString description() const
    {
        return TextForm::Record("PhoneNumber").field("rawValue", rawValue).text();
    }
    bool operator==(const PhoneNumber&) const = default;
};

inline size_t qHash(const PhoneNumber& value, size_t seed = 0)
{
    return Hasher(seed).add(value.rawValue).result();
}

} // namespace OlvaneCloud::Types
