#pragma once

#include "Core/Constants.h"
#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

#include <string>

// The body of the request that ends bonding a speaker; its one member is named by
// a whole URL.
struct OlvaneCloudRequester::BondingEndBody {
    struct CodingKeys {
        // A whole URL: the maker's web origin followed by the path.
        static inline const std::string bondingTokenDevice =
            std::string(Constants::makerWebOrigin) + "/spec/bonding_token_device";
    };

    QString bondingTokenDevice;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::bondingTokenDevice, bondingTokenDevice)
            .take();
    }
};
