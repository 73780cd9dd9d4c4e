/*
 * Provides test doubles for the notification session's token issuer and MQTT client, and a helper
 * that builds user-1 access-token text. FakeTokenSource serves tokens from a list, can hold
 * requests until released, and can fail queued requests, optionally marking the account signed
 * out. FakeMQTTClient records each call from the session as a line in `events` and keeps the
 * connect and subscribe completions. The test later plays them with finishConnect() and
 * finishSubscribe(), and pushes messages or closes through the stored listeners. FakeClients hands
 * the session a factory whose clients all land in a list shared with the test.
 */
#pragma once

// Stand-ins for the notification session's two neighbours: the token issuer and,
// for the pure state-machine cases, the MQTT client. Both are used on the main thread.

#include "Core/CallbackBridge.h"
#include "Core/Error.h"
#include "Session/MQTT/MQTTClient.h"
#include "Session/MQTT/MQTTTokenSource.h"

#include "SecretsGuard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace MQTTTest {

// The compact text of an access token of user-1, told apart by its tag.
inline QString jwt(const QString& tag)
{
    // Base64url without trailing "=", the form of each dot-separated part.
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const QJsonObject payload{{QStringLiteral("sub"), QStringLiteral("user-1")},
                              {QStringLiteral("exp"), 1900000000},
                              {QStringLiteral("jti"), tag}};
    // The three parts are header, payload and signature. Only the tag in "jti" differs between
    // tokens, so equal tags give equal text.
    return part(R"({"alg":"ES256","typ":"JWT"})") + u'.' + part(QJsonDocument(payload).toJson(QJsonDocument::Compact))
        + u'.' + part("signature") + QLatin1String(TestSupport::secretMarker);
}

class TokenRequestFailed : public Core::Error {
public:
    // This name is what the session logs, as in "Error getting access token: TokenRequestFailed".
    QString typeName() const override { return QStringLiteral("TokenRequestFailed"); }
};

// Hands out the token of the first of its tags; a rejection moves on to the next one
// (the last one stays). Failures queued with fail() come first, one per request.
class FakeTokenSource : public MQTTTokenSource {
public:
    explicit FakeTokenSource(QStringList tokens) : m_tokens(std::move(tokens)) {}

    QCoro::Task<AccessToken> issueToken() override
    {
        events.append(QStringLiteral("issueToken"));
        std::exception_ptr failure;
        bool signsOut = false;
        if (!m_failures.empty()) {
            // The failure is taken before any hold, so a held request that was queued to fail
            // still fails after its release.
            std::tie(failure, signsOut) = m_failures.front();
            m_failures.pop_front();
        }
        if (holdRequests) {
            // The completion is parked in m_held. The coroutine resumes only when releaseHeld()
            // calls it.
            std::function<void(Core::Completion<void>)> start = [this](Core::Completion<void> completion) {
                m_held.push_back(std::move(completion));
            };
            QCoro::Task<void> held = Core::awaitCallback<void>(std::move(start));
            co_await std::move(held);
        }
        if (failure) {
            // The account is marked signed out just before the throw, so isSignedOut() is already
            // true when the session handles the error.
            if (signsOut)
                signedOut = true;
            std::rethrow_exception(failure);
        }
        co_return AccessToken(jwt(m_tokens.front()));
    }
    void tokenWasRejected() override
    {
        events.append(QStringLiteral("tokenWasRejected"));
        // The last token is never removed, so later rejections keep getting it.
        if (m_tokens.size() > 1)
            m_tokens.removeFirst();
    }
    bool isSignedOut() const override { return signedOut; }

    void fail(bool signsOut = false)
    {
        m_failures.emplace_back(std::make_exception_ptr(TokenRequestFailed()), signsOut);
    }
    int requests() const { return int(events.count(QStringLiteral("issueToken"))); }
    int heldCount() const { return int(m_held.size()); }
    void releaseHeld()
    {
        // Swapped out first, so completions that hold new requests add them to an empty list
        // rather than to the one being walked.
        auto held = std::exchange(m_held, {});
        for (auto& completion : held)
            completion(Core::Result<void>::success());
    }

    QStringList events;
    bool signedOut = false;
    bool holdRequests = false;

private:
    QStringList m_tokens;
    std::deque<std::pair<std::exception_ptr, bool>> m_failures;
    std::vector<Core::Completion<void>> m_held;
};

// Records what the session asks of it; the test plays the broker's part.
class FakeMQTTClient : public MQTTClient {
public:
    explicit FakeMQTTClient(Configuration configuration) : configuration(std::move(configuration)) {}

    void connect(Completion completion) override
    {
        events.append(QStringLiteral("connect"));
        m_connect = std::move(completion);
    }
    void subscribe(const QString& topicFilter, int qos, Completion completion) override
    {
        events.append(QStringLiteral("subscribe %1 %2").arg(topicFilter).arg(qos));
        m_subscribe = std::move(completion);
    }
    void addPublishListener(const QString& name, PublishListener listener) override
    {
        events.append(QStringLiteral("publishListener ") + name);
        m_publishListeners.push_back(std::move(listener));
    }
    void addCloseListener(const QString& name, CloseListener listener) override
    {
        events.append(QStringLiteral("closeListener ") + name);
        m_closeListeners.push_back(std::move(listener));
    }
    // Completes at once with no error, so a disconnect never hangs on the broker.
    void disconnect(Completion completion) override
    {
        events.append(QStringLiteral("disconnect"));
        if (completion)
            completion(nullptr);
    }
    // Only recorded. A pending connect completion survives, so a late broker answer can still be
    // played after shutdown.
    void shutdown() override { events.append(QStringLiteral("shutdown")); }

    // The broker's side.
    void finishConnect(std::exception_ptr error = nullptr) { std::exchange(m_connect, {})(error); }
    void finishSubscribe(std::exception_ptr error = nullptr) { std::exchange(m_subscribe, {})(error); }
    void deliver(const QByteArray& payload)
    {
        // Every registered listener gets the same payload, in registration order.
        for (const auto& listener : m_publishListeners)
            listener(Message{configuration.username, payload});
    }
    void close(std::exception_ptr error = nullptr)
    {
        for (const auto& listener : m_closeListeners)
            listener(error);
    }
    // True from connect() until the test plays its answer.
    bool isConnecting() const { return static_cast<bool>(m_connect); }
    int shutdowns() const { return int(events.count(QStringLiteral("shutdown"))); }

    Configuration configuration;
    QStringList events;

private:
    Completion m_connect;
    Completion m_subscribe;
    std::vector<PublishListener> m_publishListeners;
    std::vector<CloseListener> m_closeListeners;
};

// The factory the session is given; keeps every client it made.
struct FakeClients {
    // Shared, so the copy captured in the session's factory and this struct see the same list.
    std::shared_ptr<std::vector<std::shared_ptr<FakeMQTTClient>>> made =
        std::make_shared<std::vector<std::shared_ptr<FakeMQTTClient>>>();

    MQTTClientFactory factory() const
    {
        return [made = made](const MQTTClient::Configuration& configuration) {
            auto client = std::make_shared<FakeMQTTClient>(configuration);
            made->push_back(client);
            // Upcast to the interface type the factory returns. The list keeps the fake's own
            // type.
            return std::shared_ptr<MQTTClient>(client);
        };
    }
    int count() const { return int(made->size()); }
    // Needs at least one client. at() throws on an index past the end.
    FakeMQTTClient& last() const { return *made->back(); }
    FakeMQTTClient& at(int index) const { return *made->at(std::size_t(index)); }
};

} // namespace MQTTTest
