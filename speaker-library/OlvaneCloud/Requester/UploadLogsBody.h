/*
 * Serialises a log upload as three required strings, session_id, device_id and logs.
 * HTTP::uploadLogs fills them in declaration order: session, then device, then logs.
 */
#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body of a log upload to a debug session.
struct OlvaneCloudRequester::UploadLogsBody {
    struct CodingKeys {
        static constexpr const char* sessionID = "session_id";
        static constexpr const char* deviceID = "device_id";
        static constexpr const char* logs = "logs";
    };

    QString sessionID;
    QString deviceID;
    QString logs;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::sessionID, sessionID)
            .required(CodingKeys::deviceID, deviceID)
            .required(CodingKeys::logs, logs)
            .take();
    }
};
