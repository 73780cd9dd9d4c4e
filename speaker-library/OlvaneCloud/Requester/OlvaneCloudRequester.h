#pragma once

#include "HTTP/HTTPReply.h"
#include "HTTP/HTTPRequest.h"
#include "HTTP/HTTPRequestHandler.h"
#include "HTTP/Method.h"
#include "JSON/Coding.h"
#include "logging/Logger.h"
#include "OlvaneCloud/ServiceHandlers/Environment.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class AccessTokenIssuer;

// The request layer of the cloud API: turns one cloud operation into one HTTPS
// request for an endpoint, sends it through an HTTP handler chain, and judges and
// decodes the answer. Stateless: any number of requests may be in flight at once.
class OlvaneCloudRequester {
public:
    using Environment = OlvaneCloud::ServiceHandlers::Environment;
    // Caller's header fields, set in turn over the requester's own.
    using Headers = QMap<QString, QString>;

    // Where the API of an environment is reached. Without a port the scheme's
    // default applies.
    struct Server {
        QString host;
        std::optional<int> port;
    };
    // Gives every environment its server. Whoever builds a cloud service may
    // replace it, so that tests reach a local server.
    using ServerMapping = std::function<Server(Environment)>;
    // The cloud's own hosts; only the test environment names a port.
    static Server standardServer(Environment environment);

    class Endpoint;
    class InternalError;
    class AuthenticatedHTTPHandler;
    class TokenRefreshHTTPHandler;

    struct EmptyBody;
    struct SendVerificationCodeBody;
    struct ConfirmVerificationCodeBody;
    struct MigrateAuthBody;
    struct UpdateTokensBody;
    struct DeleteAccountBody;
    struct CreatePlaceBody;
    struct UpdateRoomPositionBody;
    struct CreateRoomBody;
    struct PlaceNodraBody;
    struct UpdateReferenceCircleBody;
    struct BondingStartBody;
    struct BondingEndBody;
    struct AppLogsRequest;
    struct UploadCrashReportBody;
    struct UploadLogsBody;
    struct StartDebugSessionResponse;
    struct AppLogsResponse;
    struct ServerErrorResponse;

    // Names the type an answer is decoded as: sendRequest(..., expecting<Session>).
    template <typename Response>
    static constexpr std::type_identity<Response> expecting{};

    // With an access-token issuer every request carries the account's bearer token and
    // is sent once more after a 403 (AuthenticatedHTTPHandler inside
    // TokenRefreshHTTPHandler, around the given handler).
    OlvaneCloudRequester(std::shared_ptr<HTTPRequestHandler> httpHandler, Environment environment,
                         ServerMapping serverMapping = standardServer,
                         std::shared_ptr<AccessTokenIssuer> accessTokenIssuer = nullptr);

    const std::shared_ptr<HTTPRequestHandler>& httpHandler() const { return m_httpHandler; }
    Environment environment() const { return m_environment; }

    // Sends a request with an optional JSON body and decodes the accepted answer as
    // Response. Fails with InternalError, the handler chain's error, the encoder's
    // error or the decoder's error, each unchanged.
    template <typename Body, typename Response>
    QCoro::Task<Response> sendRequest(Endpoint to, HTTP::Method method, Headers headers,
                                      std::optional<Body> body,
                                      std::type_identity<Response> expectingResponse);

    // The same for an answer whose body does not matter: only validated.
    template <typename Body>
    QCoro::Task<void> sendRequest(Endpoint to, HTTP::Method method, Headers headers,
                                  std::optional<Body> body);

    // Sends the bytes as they are, with no "Accept" and no content type but the
    // caller's, and gives back the accepted answer's body as it came.
    QCoro::Task<QByteArray> sendRawRequest(Endpoint to, HTTP::Method method, Headers headers,
                                           QByteArray body);

    // Accepts an answer that is not HTTP or has a status from 200 to 299; otherwise
    // throws InternalError::serverResponse with the server's message when the body
    // carries one.
    static void _validateResponse(const HTTPResponse& response, const QByteArray& data);

    // Forms the request (with the body written as JSON, when there is one), sends it
    // and gives back what the handler chain answered.
    template <typename Body>
    QCoro::Task<HTTPReply> _sendRequest(Endpoint to, HTTP::Method method, Headers headers,
                                        std::optional<Body> body);

private:
    // Whether the answer type carries secrets (tokens, bonding tokens, the upload URL,
    // a phone number). Every body is logged with the values of those members hidden;
    // a body of such a type that is not JSON is logged by its length only.
    template <typename Response>
    static constexpr bool carriesSecrets();

    static void validateResponse(const HTTPResponse& response, const QByteArray& data,
                                 bool secretsInside);
    // The accepted answer's trace line; the decoding error's notice lines.
    static void logResponse(const QByteArray& data, bool secretsInside);
    static void logDecodingError(const std::exception& error, const QByteArray& data,
                                 bool secretsInside);

    // URL, method and time-out; throws InternalError::invalidURL before anything
    // is sent when no URL can be formed.
    HTTPRequest formRequest(const Endpoint& endpoint, HTTP::Method method) const;
    static void setHeaders(HTTPRequest& request, const Headers& headers);
    static void setJSONBody(HTTPRequest& request, QByteArray body);

    std::shared_ptr<HTTPRequestHandler> m_httpHandler;
    Environment m_environment;
    ServerMapping m_serverMapping;
};

#include "OlvaneCloud/Requester/EmptyBody.h"
#include "OlvaneCloud/Requester/Endpoint.h"
#include "OlvaneCloud/Requester/InternalError.h"

namespace OlvaneCloud::Types {
struct BondingIntermediate;
struct BondingTokenResult;
struct Session;
struct Tokens;
struct UserInfo;
} // namespace OlvaneCloud::Types

template <typename Response>
constexpr bool OlvaneCloudRequester::carriesSecrets()
{
    namespace Types = OlvaneCloud::Types;
    return std::is_same_v<Response, Types::Session> || std::is_same_v<Response, Types::Tokens>
        || std::is_same_v<Response, Types::BondingIntermediate>
        || std::is_same_v<Response, Types::BondingTokenResult>
        || std::is_same_v<Response, Types::UserInfo> || std::is_same_v<Response, AppLogsResponse>;
}

template <typename Body, typename Response>
QCoro::Task<Response> OlvaneCloudRequester::sendRequest(Endpoint to, HTTP::Method method,
                                                        Headers headers,
                                                        std::optional<Body> body,
                                                        std::type_identity<Response>)
{
    constexpr bool secretsInside = carriesSecrets<Response>();
    const HTTPReply reply =
        co_await _sendRequest(std::move(to), method, std::move(headers), std::move(body));
    validateResponse(reply.response, reply.body, secretsInside);
    logResponse(reply.body, secretsInside);
    try {
        co_return JSON::decode<Response>(reply.body);
    } catch (const JSON::DecodingError& error) {
        logDecodingError(error, reply.body, secretsInside);
        throw;
    }
}

template <typename Body>
QCoro::Task<void> OlvaneCloudRequester::sendRequest(Endpoint to, HTTP::Method method,
                                                    Headers headers, std::optional<Body> body)
{
    const HTTPReply reply =
        co_await _sendRequest(std::move(to), method, std::move(headers), std::move(body));
    validateResponse(reply.response, reply.body, false);
}

template <typename Body>
QCoro::Task<HTTPReply> OlvaneCloudRequester::_sendRequest(Endpoint to, HTTP::Method method,
                                                          Headers headers,
                                                          std::optional<Body> body)
{
    HTTPRequest request = formRequest(to, method);
    request.headerFields.setValue(QStringLiteral("Accept"), QStringLiteral("application/json;"));
    setHeaders(request, headers);
    if (body)
        setJSONBody(request, JSON::encode(*body));
    co_return co_await m_httpHandler->handleRequest(std::move(request));
}
