/*
 * Builds and sends the cloud requests and judges their answers, logging bodies without their
 * secrets. The constructor fixes the handler chain once; formRequest turns an endpoint and the
 * environment's server into a URL; the send methods add headers and a body, await the chain, then
 * hand the reply to validateResponse, which accepts a 2xx or non-HTTP answer and otherwise throws.
 * Bodies reach the log only through loggedBody.
 */
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"
#include "JSON/Coding.h"
#include "OlvaneCloud/Requester/AppLogsResponse.h"
#include "OlvaneCloud/Requester/AuthenticatedHTTPHandler.h"
#include "OlvaneCloud/Requester/ServerErrorResponse.h"
#include "OlvaneCloud/Requester/TokenRefreshHTTPHandler.h"
#include "OlvaneCloud/Types/BondingIntermediate.h"
#include "OlvaneCloud/Types/BondingTokenResult.h"

#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

const Logging::Logger& logger()
{
    // Built once, on first use; a function-local static is initialised only once even when several
    // threads ask for it together.
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QString::fromLatin1(Constants::applicationPrefix)
        + QStringLiteral(".NodraTower.OlvaneCloudRequester"));
    return instance;
}

constexpr const char* sendRequestFunction = "sendRequest(to:method:headers:body:expectingResponse:)";
constexpr const char* validateResponseFunction = "_validateResponse(_:data:)";

std::optional<QString> utf8Text(const QByteArray& data)
{
    // Stateless decoding holds no bytes back between calls; any malformed UTF-8 sets the error
    // flag, and callers then log nothing, or a fixed note, in place of the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

const std::string redactedText = "<redacted>";

// The members whose values are secrets, in any answer: the tokens, the bonding tokens,
// the presigned upload URL (a credential of its own) and the profile's phone number.
bool isSecretMember(const std::string& key)
{
    static const std::string keys[] = {
        "access_token",
        "refresh_token",
        OlvaneCloud::Types::BondingIntermediate::bondingTokenKey(),
        OlvaneCloud::Types::BondingTokenResult::bondingTokenExecutedKey(),
        OlvaneCloudRequester::AppLogsResponse::CodingKeys::presignedUploadURL,
        "phone",
    };
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// Hides the secret members' values wherever they stand; true when one was found.
bool redactSecrets(nlohmann::ordered_json& value)
{
    bool found = false;
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (isSecretMember(key)) {
                member = redactedText;
                found = true;
            } else {
                // The recursive call stands before ||, so it still runs after a secret has been
                // found, and every nested secret is hidden too.
                found = redactSecrets(member) || found;
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            found = redactSecrets(element) || found;
    }
    return found;
}

// The body text as it may be logged. JSON that holds a secret member is rewritten with
// the same members in the same order and those values hidden (keys compare after
// unescaping). Text that is not JSON is logged as it came, unless the answer's type
// carries secrets: then only its length, since no key can be found in it with certainty.
QString loggedBody(const QString& text, bool secretsInside)
{
    const std::string utf8 = text.toStdString();
    // A body nested too deeply counts as not JSON without being parsed; parse, with exceptions
    // off, yields a discarded value for any text that is not JSON.
    auto document = JSON::nestsDeeperThan(utf8, JSON::maximumNestingDepth)
        ? nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded)
        : nlohmann::ordered_json::parse(utf8, nullptr, false);
    if (document.is_discarded()) {
        // A 12-byte body that is not JSON, of a type that carries secrets, logs as "<12 bytes, not
        // JSON, not shown>"; an empty body is shown as it is.
        return secretsInside && !text.isEmpty()
            ? QStringLiteral("<%1 bytes, not JSON, not shown>").arg(qsizetype(utf8.size()))
            : text;
    }
    // Without a secret the text is logged as it was received, not rewritten; with one, dump writes
    // compact JSON in the original member order.
    if (!redactSecrets(document))
        return text;
    return QString::fromStdString(document.dump());
}

} // namespace

OlvaneCloudRequester::Server OlvaneCloudRequester::standardServer(Environment environment)
{
    return {OlvaneCloud::ServiceHandlers::host(environment),
            OlvaneCloud::ServiceHandlers::port(environment)};
}

// An empty mapping falls back to standardServer, so m_serverMapping can always be called.
OlvaneCloudRequester::OlvaneCloudRequester(std::shared_ptr<HTTPRequestHandler> httpHandler,
                                           Environment environment, ServerMapping serverMapping,
                                           std::shared_ptr<AccessTokenIssuer> accessTokenIssuer)
    : m_httpHandler(std::move(httpHandler)), m_environment(environment),
      m_serverMapping(serverMapping ? std::move(serverMapping) : ServerMapping(standardServer))
{
    Q_ASSERT(m_httpHandler);
    // The given handler ends up innermost: TokenRefreshHTTPHandler sees each request first and
    // wraps AuthenticatedHTTPHandler, which wraps the given handler. m_httpHandler is moved from
    // and then replaced at once.
    if (accessTokenIssuer) {
        auto authenticated =
            std::make_shared<AuthenticatedHTTPHandler>(std::move(m_httpHandler), accessTokenIssuer);
        m_httpHandler = std::make_shared<TokenRefreshHTTPHandler>(std::move(authenticated),
                                                                  std::move(accessTokenIssuer));
    }
}

HTTPRequest OlvaneCloudRequester::formRequest(const Endpoint& endpoint, HTTP::Method method) const
{
    const Server server = m_serverMapping(m_environment);
    // Called before the URL is built, so a bad identifier throws before anything is sent.
    const QByteArray path = endpoint.encodedPath();

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(server.host, QUrl::StrictMode);
    if (server.port) {
        // A port outside 0 to 65535 is refused before it reaches the URL.
        if (*server.port < 0 || *server.port > 65535)
            throw InternalError::invalidURL();
        url.setPort(*server.port);
    }
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    // In StrictMode a malformed host or path leaves the URL invalid; that, or an empty host,
    // throws.
    if (!url.isValid() || url.host().isEmpty())
        throw InternalError::invalidURL();

    HTTPRequest request(url, method);
    request.timeout = std::chrono::seconds(60);
    request.cachePolicy = HTTPRequest::CachePolicy::useProtocolCachePolicy;
    return request;
}

void OlvaneCloudRequester::setHeaders(HTTPRequest& request, const Headers& headers)
{
    // Later assignments replace earlier ones, so a caller's field overrides any that the requester
    // set before this call, such as Accept.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.headerFields.setValue(it.key(), it.value());
}

void OlvaneCloudRequester::setJSONBody(HTTPRequest& request, QByteArray body)
{
    // Called after setHeaders, so this Content-Type replaces any the caller gave.
    request.body = std::move(body);
    request.headerFields.setValue(QStringLiteral("Content-Type"),
                                  QStringLiteral("application/json; charset=utf-8"));
}

QCoro::Task<QByteArray> OlvaneCloudRequester::sendRawRequest(Endpoint to, HTTP::Method method,
                                                             Headers headers, QByteArray body)
{
    HTTPRequest request = formRequest(to, method);
    request.body = std::move(body);
    setHeaders(request, headers);
    const HTTPReply reply = co_await m_httpHandler->handleRequest(std::move(request));
    validateResponse(reply.response, reply.body, false);
    co_return reply.body;
}

void OlvaneCloudRequester::_validateResponse(const HTTPResponse& response, const QByteArray& data)
{
    validateResponse(response, data, false);
}

void OlvaneCloudRequester::validateResponse(const HTTPResponse& response, const QByteArray& data,
                                            bool secretsInside)
{
    // An answer without a status code is not HTTP and is accepted as it is.
    if (!response.statusCode)
        return;
    const int status = *response.statusCode;
    if (status >= 200 && status <= 299)
        return;

    // The InternalError thrown inside is not a DecodingError, so it leaves the function; only an
    // undecodable error body falls through. A 404 with the message "Not found" becomes
    // serverResponse(404, "Not found").
    try {
        const auto errorBody = JSON::decode<ServerErrorResponse>(data);
        throw InternalError::serverResponse(status, errorBody.message);
    } catch (const JSON::DecodingError&) {
        // The error body is optional; its own failure is of no interest.
    }
    // The body is traced only when the error body could not be decoded.
    if (logger().isEnabled(Logging::Level::trace)) {
        if (const auto text = utf8Text(data)) {
            NLOG_AT(logger(), Logging::Level::trace, validateResponseFunction,
                    QStringLiteral("response string = ") + loggedBody(*text, secretsInside));
        }
    }
    throw InternalError::serverResponse(status, std::nullopt);
}

void OlvaneCloudRequester::logResponse(const QByteArray& data, bool secretsInside)
{
    if (!logger().isEnabled(Logging::Level::trace))
        return;
    const auto text = utf8Text(data);
    NLOG_AT(logger(), Logging::Level::trace, sendRequestFunction,
            QStringLiteral("response string = ")
                + (text ? loggedBody(*text, secretsInside) : QStringLiteral("unable to decode")));
}

void OlvaneCloudRequester::logDecodingError(const std::exception& error, const QByteArray& data,
                                            bool secretsInside)
{
    // When the payload is not valid UTF-8, nothing is logged, not even the error line; the caller
    // rethrows the error either way.
    if (!logger().isEnabled(Logging::Level::notice))
        return;
    const auto text = utf8Text(data);
    if (!text)
        return;
    NLOG_AT(logger(), Logging::Level::notice, sendRequestFunction,
            QStringLiteral("Decoding error: ") + Core::describe(error));
    NLOG_AT(logger(), Logging::Level::notice, sendRequestFunction,
            QStringLiteral("Payload: ") + loggedBody(*text, secretsInside));
}
