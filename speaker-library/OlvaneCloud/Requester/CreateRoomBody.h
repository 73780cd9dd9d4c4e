#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body of the request that creates a room in a place.
struct OlvaneCloudRequester::CreateRoomBody {
    struct CodingKeys {
        static constexpr const char* name = "name";
    };

    QString name;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::name, name)
            .take();
    }
};
