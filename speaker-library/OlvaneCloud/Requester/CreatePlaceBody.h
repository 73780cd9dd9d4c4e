#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body of the request that creates a place. The coordinates are whole numbers
// on the wire, unlike the place record's.
struct OlvaneCloudRequester::CreatePlaceBody {
    struct CodingKeys {
        static constexpr const char* name = "name";
        static constexpr const char* latitude = "lat";
        static constexpr const char* longitude = "long";
    };

    QString name;
    qint64 latitude = 0;
    qint64 longitude = 0;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::name, name)
            .required(CodingKeys::latitude, latitude)
            .required(CodingKeys::longitude, longitude)
            .take();
    }
};
