#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body of the request that asks where the application's logs are to be uploaded.
struct OlvaneCloudRequester::AppLogsRequest {
    struct CodingKeys {
        static constexpr const char* sessionID = "session_id";
        static constexpr const char* deviceID = "device_id";
    };

    QString sessionID;
    QString deviceID;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::sessionID, sessionID)
            .required(CodingKeys::deviceID, deviceID)
            .take();
    }
};
