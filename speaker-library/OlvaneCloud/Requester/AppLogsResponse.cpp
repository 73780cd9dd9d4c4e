/*
 * Decodes the logs upload answer and rejects an empty or invalid URL string.
 */
#include "OlvaneCloud/Requester/AppLogsResponse.h"

using AppLogsResponse = OlvaneCloudRequester::AppLogsResponse;

AppLogsResponse AppLogsResponse::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    const QString text = object.required<QString>(CodingKeys::presignedUploadURL);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        // The error is raised on the member's own reader, so it carries that member's position.
        object.withMember(CodingKeys::presignedUploadURL, [](const JSON::Reader& member) {
            member.fail(JSON::DecodingError::Kind::dataCorrupted, QStringLiteral("Invalid URL string."));
        });
    }
    return {url};
}
