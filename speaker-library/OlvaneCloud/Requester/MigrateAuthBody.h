#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/Types/JWKKeyObject.h"

#include <QString>

#include <optional>

// The body of the request that moves an account of the older kind to a device key.
struct OlvaneCloudRequester::MigrateAuthBody {
    struct CodingKeys {
        static constexpr const char* refreshToken = "refresh_token";
        static constexpr const char* clientPublicKey = "client_public_key";
    };

    QString refreshToken;
    std::optional<OlvaneCloud::Types::JWKKeyObject> clientPublicKey;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::refreshToken, refreshToken)
            .optional(CodingKeys::clientPublicKey, clientPublicKey)
            .take();
    }
};
