#pragma once

#include "Core/Constants.h"
#include "Core/Error.h"
#include "HTTP/HTTPRequestHandler.h"

#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace HTTP::RequestHandlers {

// The handler at the bottom of every chain: performs the request over the network.
// Any HTTP answer, 4xx and 5xx included, is a success here; a failure below HTTP
// (refused, cut off, timed out, TLS, a body above the size bound) is thrown as a
// URLError, also when a status and part of a body had arrived. Redirects are followed
// only within the request's origin (scheme, host and port), so that its credentials
// never travel elsewhere; a redirect to another origin is the answer. Use on the main
// thread.
class URLSession : public HTTPRequestHandler {
public:
    class Error : public Core::Error {
    public:
        enum class Case { invalidURLSessionResponse };
        explicit Error(Case errorCase = Case::invalidURLSessionResponse) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("Error"); }
        QString description() const override { return QStringLiteral("URLSession.Error.invalidURLSessionResponse"); }
        friend bool operator==(const Error&, const Error&) { return true; }

    private:
        Case m_case;
    };

    // The process-wide network access manager of the main thread (made on first use).
    static std::shared_ptr<QNetworkAccessManager> sharedSession();

    // Redirects followed for one request at most.
    static constexpr int maximumRedirects = 16;

    // tlsConfiguration replaces the system's for every request (a test server's
    // certificate authority, say); nothing means the system's trusted roots. A body
    // longer than maximumBodySize fails with URLError::dataLengthExceedsMaximum. A
    // call fails with URLError::timedOut when its request's time-out passes without
    // any data arriving, and when it lasts longer than maximumCallDuration in all
    // (redirects included), however steadily data arrives.
    explicit URLSession(std::shared_ptr<QNetworkAccessManager> urlSession = sharedSession(),
                        std::optional<QSslConfiguration> tlsConfiguration = std::nullopt,
                        qint64 maximumBodySize = Constants::maximumHTTPBodySize,
                        std::chrono::milliseconds maximumCallDuration = Constants::maximumHTTPCallDuration);

    using HTTPRequestHandler::handleRequest;
    // Cancelling does not stop a transfer under way; the request ends on its own.
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

    const std::shared_ptr<QNetworkAccessManager>& urlSession() const { return m_urlSession; }

private:
    struct Exchange;
    // The request lives in the caller's frame for as long as the exchange runs.
    QCoro::Task<Exchange> exchange(const HTTPRequest& request, std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<QNetworkAccessManager> m_urlSession;
    std::optional<QSslConfiguration> m_tlsConfiguration;
    qint64 m_maximumBodySize;
    std::chrono::milliseconds m_maximumCallDuration;
};

} // namespace HTTP::RequestHandlers
