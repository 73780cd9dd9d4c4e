#include "Storage/SourceInstanceIdentifier.h"

namespace Storage {

size_t qHash(const SourceInstanceIdentifier& identifier, size_t seed) noexcept
{
    return qHashMulti(seed, identifier.roomIdentifier, identifier.sourceIdentifier);
}

void to_json(nlohmann::json& json, const SourceInstanceIdentifier& identifier)
{
    json = nlohmann::json{{"roomIdentifier", identifier.roomIdentifier},
                          {"sourceIdentifier", identifier.sourceIdentifier}};
}

void from_json(const nlohmann::json& json, SourceInstanceIdentifier& identifier)
{
    // at() throws out_of_range for a missing member and type_error for a non-object.
    identifier.roomIdentifier = json.at("roomIdentifier").get<RoomIdentifier>();
    identifier.sourceIdentifier = json.at("sourceIdentifier").get<SourceIdentifier>();
}

} // namespace Storage
