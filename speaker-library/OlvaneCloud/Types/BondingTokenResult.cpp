/*
 * Codes the executed bonding token under a claim name formed from the maker's web origin. Decoding
 * and encoding both get that name from bondingTokenExecutedKey, so they use the same key.
 */
#include "OlvaneCloud/Types/BondingTokenResult.h"

#include "Core/Constants.h"

namespace OlvaneCloud::Types {

const std::string& BondingTokenResult::bondingTokenExecutedKey()
{
    // Concatenated once, on the first call; each later call returns the same string.
    static const std::string key = std::string(Constants::makerWebOrigin) + "/spec/bonding_token_executed";
    return key;
}

BondingTokenResult BondingTokenResult::fromJSON(const JSON::Reader& reader)
{
    return BondingTokenResult{reader.object().required<QString>(bondingTokenExecutedKey())};
}

JSON::Value BondingTokenResult::toJSON() const
{
    return JSON::ObjectWriter().required(bondingTokenExecutedKey(), bondingTokenExecuted).take();
}

QString BondingTokenResult::description() const
{
    return TextForm::Record("BondingTokenResult").field("bondingTokenExecuted", bondingTokenExecuted).text();
}

size_t qHash(const BondingTokenResult& value, size_t seed)
{
    return Hasher(seed).add(value.bondingTokenExecuted).result();
}

} // namespace OlvaneCloud::Types
