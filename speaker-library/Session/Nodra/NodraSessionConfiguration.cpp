/*
 * Builds the built-in request, opened and closed hooks; the request hook sets only the transfer
 * time-out, and both callbacks ignore their arguments.
 */
#include "Session/Nodra/NodraSessionConfiguration.h"

NodraSessionConfiguration::BuildRequest NodraSessionConfiguration::defaultBuildRequest()
{
    return [](SerialNumber, QUrl url) {
        QNetworkRequest request(url);
        // Qt aborts a transfer that moves no bytes for this long, 60 000 ms; no header is added.
        request.setTransferTimeout(requestTimeoutMilliseconds);
        return request;
    };
}

NodraSessionConfiguration::OpenedCallback NodraSessionConfiguration::defaultOpenedCallback()
{
    return [](SerialNumber) {};
}

NodraSessionConfiguration::ClosedCallback NodraSessionConfiguration::defaultClosedCallback()
{
    return [](SerialNumber, std::exception_ptr) {};
}
