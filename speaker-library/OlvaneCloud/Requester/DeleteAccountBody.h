/*
 * Carries the phone number and verification code that delete an account, written as one JSON
 * object.
 */
#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/Types/PhoneNumber.h"

#include <QString>

// The body of the request that deletes the user's account.
struct OlvaneCloudRequester::DeleteAccountBody {
    // The wire names of the two members, in snake_case.
    struct CodingKeys {
        static constexpr const char* phoneNumber = "phone_number";
        static constexpr const char* verificationCode = "verification_code";
    };

    OlvaneCloud::Types::PhoneNumber phoneNumber;
    QString verificationCode;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::phoneNumber, phoneNumber)
            .required(CodingKeys::verificationCode, verificationCode)
            .take();
    }
};
