#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

namespace OlvaneCloud::Types {

// The user's identifier in the cloud (also the subject of the access tokens),
// coded as a bare JSON string.
struct OlvaneID {
    QString rawValue{};

    static OlvaneID fromJSON(const JSON::Reader& reader) { return OlvaneID{reader.string()}; }
    JSON::Value toJSON() const { return JSON::Coding<QString>::encode(rawValue); }
    OlvaneID redacted() const { return *this; }
    QString description() const
    {
        return TextForm::Record("OlvaneID").field("rawValue", rawValue).text();
    }
    bool operator==(const OlvaneID&) const = default;
};

inline size_t qHash(const OlvaneID& value, size_t seed = 0)
{
    return Hasher(seed).add(value.rawValue).result();
}

} // namespace OlvaneCloud::Types
