#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/Types/Room.h"

// The body of the request that sets a room's reference circle.
struct OlvaneCloudRequester::UpdateReferenceCircleBody {
    struct CodingKeys {
        static constexpr const char* referenceCircle = "reference_circle";
    };

    OlvaneCloud::Types::Room::ReferenceCircle referenceCircle;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::referenceCircle, referenceCircle)
            .take();
    }
};
