#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/Types/PhoneNumber.h"

// The body of the request that asks for a verification code by text message.
struct OlvaneCloudRequester::SendVerificationCodeBody {
    struct CodingKeys {
        static constexpr const char* phoneNumber = "phone_number";
    };

    OlvaneCloud::Types::PhoneNumber phoneNumber;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::phoneNumber, phoneNumber)
            .take();
    }
};
