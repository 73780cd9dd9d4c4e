// The requester's header includes this one where the nested type is needed; the
// guard sits below the parent include so that either may be included first.
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#ifndef NODRA_OLVANECLOUD_REQUESTER_INTERNALERROR_H
#define NODRA_OLVANECLOUD_REQUESTER_INTERNALERROR_H

#include "Errors/AttributedError.h"

#include <QString>

#include <optional>

// The cloud client's own failure: the cloud refused a request (an HTTP status
// outside 200 to 299), or no request URL could be formed. Only a refusal with
// status 500 is worth retrying.
class OlvaneCloudRequester::InternalError : public AttributedError {
public:
    enum class Case { serverResponse, invalidURL };

    // message: the server's own explanation, when the error body carried one.
    static InternalError serverResponse(qint64 errorCode, std::optional<QString> message);
    static InternalError invalidURL();

    Case kind() const { return m_case; }
    // The HTTP status code of a serverResponse; 0 for invalidURL.
    qint64 errorCode() const { return m_errorCode; }
    const std::optional<QString>& message() const { return m_message; }

    ErrorAttributes attributes() const override;

    QString typeName() const override { return QStringLiteral("InternalError"); }
    // "serverResponse(errorCode: 404, message: "Not found")", "invalidURL".
    QString description() const override;

    friend bool operator==(const InternalError& left, const InternalError& right)
    {
        return left.m_case == right.m_case && left.m_errorCode == right.m_errorCode
            && left.m_message == right.m_message;
    }

private:
    InternalError(Case errorCase, qint64 errorCode, std::optional<QString> message)
        : m_case(errorCase), m_errorCode(errorCode), m_message(std::move(message))
    {
    }

    Case m_case;
    qint64 m_errorCode;
    std::optional<QString> m_message;
};

#endif // NODRA_OLVANECLOUD_REQUESTER_INTERNALERROR_H
