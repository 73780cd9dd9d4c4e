/*
 * Codes the one bonding token under a claim name formed from the maker's web origin. fromJSON and
 * toJSON both take that name from bondingTokenKey, so reading and writing agree.
 */
#include "OlvaneCloud/Types/BondingIntermediate.h"

#include "Core/Constants.h"

namespace OlvaneCloud::Types {

const std::string& BondingIntermediate::bondingTokenKey()
{
    // Built once, on first call, and kept for the program's lifetime, so callers may hold the
    // returned reference.
    static const std::string key = std::string(Constants::makerWebOrigin) + "/spec/bonding_token";
    return key;
}

BondingIntermediate BondingIntermediate::fromJSON(const JSON::Reader& reader)
{
    return BondingIntermediate{reader.object().required<QString>(bondingTokenKey())};
}

JSON::Value BondingIntermediate::toJSON() const
{
    return JSON::ObjectWriter().required(bondingTokenKey(), bondingToken).take();
}

QString BondingIntermediate::description() const
{
    return TextForm::Record("BondingIntermediate").field("bondingToken", bondingToken).text();
}

size_t qHash(const BondingIntermediate& value, size_t seed)
{
    return Hasher(seed).add(value.bondingToken).result();
}

} // namespace OlvaneCloud::Types
