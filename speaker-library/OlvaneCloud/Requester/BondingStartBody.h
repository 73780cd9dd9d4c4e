#pragma once

#include "Core/Constants.h"
#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

#include <string>

// The body of the request that starts bonding a speaker; its one member is named
// by a whole URL.
struct OlvaneCloudRequester::BondingStartBody {
    struct CodingKeys {
        // A whole URL: the maker's web origin followed by the path.
        static inline const std::string deviceToken =
            std::string(Constants::makerWebOrigin) + "/spec/device_token";
    };

    QString deviceToken;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::deviceToken, deviceToken)
            .take();
    }
};
