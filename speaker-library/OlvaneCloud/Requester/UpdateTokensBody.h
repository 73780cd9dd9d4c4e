#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body of the request that trades a refresh token for a new token set.
struct OlvaneCloudRequester::UpdateTokensBody {
    struct CodingKeys {
        static constexpr const char* refreshToken = "refresh_token";
    };

    QString refreshToken;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::refreshToken, refreshToken)
            .take();
    }
};
