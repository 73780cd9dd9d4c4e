#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/Types/JWKKeyObject.h"
#include "OlvaneCloud/Types/PhoneNumber.h"

#include <QString>

#include <optional>

// The body of the request that confirms a verification code, with the device's
// public key when the session is to be bound to a device key.
struct OlvaneCloudRequester::ConfirmVerificationCodeBody {
    struct CodingKeys {
        static constexpr const char* phoneNumber = "phone_number";
        static constexpr const char* verificationCode = "verification_code";
        static constexpr const char* clientPublicKey = "client_public_key";
    };

    OlvaneCloud::Types::PhoneNumber phoneNumber;
    QString verificationCode;
    std::optional<OlvaneCloud::Types::JWKKeyObject> clientPublicKey;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::phoneNumber, phoneNumber)
            .required(CodingKeys::verificationCode, verificationCode)
            .optional(CodingKeys::clientPublicKey, clientPublicKey)
            .take();
    }
};
