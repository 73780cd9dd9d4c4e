#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QUrl>

// The cloud's answer naming where the application's logs are to be uploaded.
struct OlvaneCloudRequester::AppLogsResponse {
    struct CodingKeys {
        static constexpr const char* presignedUploadURL = "presigned_upload_url";
    };

    QUrl presignedUploadURL;

    // A string from which no URL can be formed fails like any other wrong value.
    static AppLogsResponse fromJSON(const JSON::Reader& reader);
};
