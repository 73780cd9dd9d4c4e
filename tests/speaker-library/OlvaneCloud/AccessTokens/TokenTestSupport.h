#pragma once

// Helpers of the token tests: access-token texts, a token storage in memory, and an
// HTTP handler that holds every request until the test answers it.

#include "Core/CallbackBridge.h"
#include "HTTP/HTTPRequestHandler.h"
#include "OlvaneCloud/AccessTokens/OlvaneCloudTokenStorage.h"

#include <QList>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <stdexcept>

namespace TokenTests {

inline QString base64URL(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An access token as the cloud sends it (the signature part is not a signature).
inline QString accessToken(const QString& subject, qint64 expiresAt = 1'900'000'000)
{
    const nlohmann::json payload = {{"sub", subject.toStdString()}, {"exp", expiresAt}};
    return base64URL(R"({"alg":"ES256","typ":"JWT"})") + u'.'
        + base64URL(QByteArray::fromStdString(payload.dump())) + u'.' + base64URL("signature");
}

class InMemoryTokenStorage : public OlvaneCloudTokenStorage {
public:
    explicit InMemoryTokenStorage(std::optional<OlvaneCloud::Types::Tokens> tokens = {})
        : m_tokens(std::move(tokens))
    {
    }
    std::optional<OlvaneCloud::Types::Tokens> tokens() const override
    {
        std::lock_guard lock(m_mutex);
        return m_tokens;
    }
    void setTokens(const std::optional<OlvaneCloud::Types::Tokens>& tokens) override
    {
        std::lock_guard lock(m_mutex);
        m_tokens = tokens;
        ++writes;
    }
    int writes = 0;

private:
    mutable std::mutex m_mutex;
    std::optional<OlvaneCloud::Types::Tokens> m_tokens;
};

// Holds each request until answer() or fail() releases the oldest one.
class GatedHTTPHandler : public HTTPRequestHandler {
public:
    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request, Core::CancellationToken) override
    {
        received.append(request);
        // Named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
        std::function<void(Core::Completion<HTTPReply>)> hold =
            [this, request](Core::Completion<HTTPReply> completion) {
                m_pending.append({request, std::move(completion)});
            };
        co_return co_await Core::awaitCallback<HTTPReply>(std::move(hold));
    }

    qsizetype pendingCount() const { return m_pending.size(); }

    void answer(int status, const QByteArray& body = {})
    {
        Q_ASSERT(!m_pending.isEmpty());
        Pending pending = m_pending.takeFirst();
        pending.completion(Core::Result<HTTPReply>::success(
            HTTPReply{body, HTTPResponse{pending.request.url, status, {}}}));
    }
    // A session document carrying a token for `subject`.
    void answerSession(const QString& subject)
    {
        const nlohmann::json session = {{"session_id", "session-1"},
                                        {"access_token", accessToken(subject).toStdString()}};
        answer(200, QByteArray::fromStdString(session.dump()));
    }
    template <typename Error>
    void fail(Error error)
    {
        Q_ASSERT(!m_pending.isEmpty());
        Pending pending = m_pending.takeFirst();
        pending.completion(Core::Result<HTTPReply>::failure(std::make_exception_ptr(error)));
    }

    // Fails every request still held, so that no waiting coroutine is left behind.
    void drain()
    {
        while (!m_pending.isEmpty())
            fail(std::runtime_error("request dropped at the end of the test"));
    }

    QList<HTTPRequest> received;

private:
    struct Pending {
        HTTPRequest request;
        Core::Completion<HTTPReply> completion;
    };
    QList<Pending> m_pending;
};

// Answers every request at once from a script and records it.
class ScriptedHTTPHandler : public HTTPRequestHandler {
public:
    using Script = std::function<HTTPReply(const HTTPRequest&)>;

    explicit ScriptedHTTPHandler(Script script = {}) : script(std::move(script)) {}

    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request, Core::CancellationToken) override
    {
        received.append(request);
        co_return script(request);
    }

    static HTTPReply reply(const HTTPRequest& request, std::optional<int> status,
                           const QByteArray& body = {})
    {
        return HTTPReply{body, HTTPResponse{request.url, status, {}}};
    }
    // Answers token requests with a new session for `subject` each time.
    static Script sessions(const QString& subject, int* count = nullptr)
    {
        return [subject, count](const HTTPRequest& request) {
            const int serial = count ? ++*count : 1;
            const nlohmann::json session = {
                {"session_id", "session-1"},
                {"access_token", accessToken(subject, 1'900'000'000 + serial).toStdString()}};
            return reply(request, 200, QByteArray::fromStdString(session.dump()));
        };
    }

    Script script;
    QList<HTTPRequest> received;
};

} // namespace TokenTests
