#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

#include <string>

namespace OlvaneCloud::Types {

// The cloud's answer to the end of bonding: the token that confirms it.
struct BondingTokenResult {
    QString bondingTokenExecuted{}; // the maker's web origin + "/spec/bonding_token_executed"

    // The whole claim name under which the token is carried.
    static const std::string& bondingTokenExecutedKey();

    static BondingTokenResult fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The token hidden.
    BondingTokenResult redacted() const { return BondingTokenResult{redactedText}; }
    QString description() const;
    bool operator==(const BondingTokenResult&) const = default;
};

size_t qHash(const BondingTokenResult& value, size_t seed = 0);

} // namespace OlvaneCloud::Types
