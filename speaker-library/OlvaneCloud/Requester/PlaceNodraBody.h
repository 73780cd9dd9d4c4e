#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body of the request that places a speaker in a room.
struct OlvaneCloudRequester::PlaceNodraBody {
    struct CodingKeys {
        static constexpr const char* serialNumber = "serial_number";
    };

    QString serialNumber;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::serialNumber, serialNumber)
            .take();
    }
};
