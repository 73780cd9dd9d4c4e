/*
 * Wraps the crash report text as the only "crash_report" field of the body that
 * HTTP::uploadCrashReport posts with its API-key header.
 */
#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include <QString>

// The body of a crash-report upload.
struct OlvaneCloudRequester::UploadCrashReportBody {
    struct CodingKeys {
        static constexpr const char* crashReport = "crash_report";
    };

    QString crashReport;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required(CodingKeys::crashReport, crashReport)
            .take();
    }
};
