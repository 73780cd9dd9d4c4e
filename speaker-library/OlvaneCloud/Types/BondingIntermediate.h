#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

#include <string>

namespace OlvaneCloud::Types {

// The cloud's answer to the start of bonding a speaker to the account.
struct BondingIntermediate {
    QString bondingToken{}; // the maker's web origin + "/spec/bonding_token"

    // The whole claim name under which the token is carried.
    static const std::string& bondingTokenKey();

    static BondingIntermediate fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The token hidden.
    BondingIntermediate redacted() const { return BondingIntermediate{redactedText}; }
    QString description() const;
    bool operator==(const BondingIntermediate&) const = default;
};

size_t qHash(const BondingIntermediate& value, size_t seed = 0);

} // namespace OlvaneCloud::Types
