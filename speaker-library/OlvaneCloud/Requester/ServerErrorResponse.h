#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body the cloud sends with a refusal. Only a string "message" counts.
struct OlvaneCloudRequester::ServerErrorResponse {
    struct CodingKeys {
        static constexpr const char* message = "message";
    };

    QString message;

    static ServerErrorResponse fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        return {object.required<QString>(CodingKeys::message)};
    }
};
