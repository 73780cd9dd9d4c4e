/*
 * Decodes the cloud's reply to starting a debug session by reading one required string under
 * "session_id"; HTTP::startDebugSession returns only that string.
 */
#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The cloud's answer to starting a debug session.
struct OlvaneCloudRequester::StartDebugSessionResponse {
    struct CodingKeys {
        static constexpr const char* sessionID = "session_id";
    };

    QString sessionID;

    static StartDebugSessionResponse fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        return {object.required<QString>(CodingKeys::sessionID)};
    }
};
