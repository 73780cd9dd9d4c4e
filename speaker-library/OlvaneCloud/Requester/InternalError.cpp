/*
 * Builds the two kinds of cloud-client error, decides which of them may be retried and renders
 * each as text for logs.
 */
#include "OlvaneCloud/Requester/InternalError.h"

#include "HTTP/StatusCode.h"

using InternalError = OlvaneCloudRequester::InternalError;

InternalError InternalError::serverResponse(qint64 errorCode, std::optional<QString> message)
{
    return InternalError(Case::serverResponse, errorCode, std::move(message));
}

InternalError InternalError::invalidURL()
{
    return InternalError(Case::invalidURL, 0, std::nullopt);
}

// Every case but serverResponse, which here is invalidURL, gets empty attributes.
ErrorAttributes InternalError::attributes() const
{
    if (m_case != Case::serverResponse)
        return {};
    // Only a plain internal server error may pass on a second try; 502 to 504
    // are not treated as transient.
    if (m_errorCode < 0 || m_errorCode > 999)
        return {};
    // Codes outside 0 to 999 have returned above, so the cast to int cannot lose the value.
    const auto status = HTTP::statusCodeFromRawValue(static_cast<int>(m_errorCode));
    if (status == HTTP::StatusCode::internalServerError)
        return ErrorAttributes::transient();
    return {};
}

QString InternalError::description() const
{
    switch (m_case) {
    case Case::invalidURL:
        return QStringLiteral("invalidURL");
    case Case::serverResponse: {
        // An absent message prints as nil and a present one in quotes, so a 500 without a message
        // reads serverResponse(errorCode: 500, message: nil).
        const QString message =
            m_message ? u'"' + *m_message + u'"' : QStringLiteral("nil");
        return QStringLiteral("serverResponse(errorCode: %1, message: %2)")
            .arg(m_errorCode)
            .arg(message);
    }
    }
    Q_UNREACHABLE();
}
