#include "OlvaneCloud/Requester/AppLogsResponse.h"

using AppLogsResponse = OlvaneCloudRequester::AppLogsResponse;

AppLogsResponse AppLogsResponse::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    const QString text = object.required<QString>(CodingKeys::presignedUploadURL);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        const JSON::Reader member(reader.value().at(CodingKeys::presignedUploadURL), reader,
                                  CodingKeys::presignedUploadURL);
        member.fail(JSON::DecodingError::Kind::dataCorrupted,
                    QStringLiteral("Invalid URL string."));
    }
    return {url};
}
