#pragma once

// One signed-in account's notification connection to the cloud: MQTT 5 over TLS to
// the broker of the account's environment, subscribed to the account's own topic.
// Each message is read for its "type" and handed on, raw, to the subscribers of that
// type. The session reconnects by itself after failed attempts and lost connections
// while it wants to be connected.

#include "Core/PassthroughSubject.h"
#include "Core/Publisher.h"
#include "Errors/Backoff.h"
#include "JSON/Coding.h"
#include "OlvaneCloud/Types/OlvaneID.h"
#include "Session/MQTT/MQTTClient.h"
#include "Session/MQTT/MQTTTokenSource.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Core {
class CancellationToken;
}

class MQTTSession : public std::enable_shared_from_this<MQTTSession> {
public:
    enum class Environment { production, staging, development, test };
    static QString rawValue(Environment environment);
    static QList<Environment> allEnvironments();
    static QString brokerHost(Environment environment);

    // The "type" of a cloud notification; any text is one.
    struct MessageType {
        QString rawValue;

        static const MessageType placeChanged;
        static const MessageType stemPositionUpdate;
        static const MessageType startDebugSession;
        static const MessageType preferencesChanged;

        static MessageType fromJSON(const JSON::Reader& reader) { return MessageType{reader.string()}; }
        JSON::Value toJSON() const { return JSON::Coding<QString>::encode(rawValue); }
        bool operator==(const MessageType&) const = default;
    };
    using Message = std::pair<MessageType, QByteArray>;

    enum class ConnectionState { connecting, connected, disconnecting, disconnected };

    // What whoever builds the session may replace: tests, local runs.
    struct Options {
        // The environment's broker and port when empty.
        QString host;
        int port = 0;
        // PEM file of the authorities to trust; the system's trust store when empty.
        QString caFile;
        // MosquittoClient when empty.
        MQTTClientFactory clientFactory;
        // Waits between attempts, and the jitter of the capped back-off.
        Backoff backoff;
        std::chrono::milliseconds retryDelay{3000};
        // Cap of the back-off after refused tokens, failed token requests and failed
        // subscriptions.
        double maximumBackoffSeconds = 60.0;
        std::chrono::milliseconds connectTimeout{10000};
        std::chrono::milliseconds requestTimeout{30000};
    };

    // A new session is disconnected and suspended: resume() or connect() starts it.
    // sessionIdentifier: the MQTT client identifier; a new random one per attempt
    // when absent.
    static std::shared_ptr<MQTTSession> create(OlvaneCloud::Types::OlvaneID olvaneID,
                                               Environment environment,
                                               std::shared_ptr<MQTTTokenSource> accessTokenIssuer,
                                               std::optional<QString> sessionIdentifier,
                                               Options options);
    static std::shared_ptr<MQTTSession> create(OlvaneCloud::Types::OlvaneID olvaneID,
                                               Environment environment,
                                               std::shared_ptr<MQTTTokenSource> accessTokenIssuer,
                                               std::optional<QString> sessionIdentifier);
    // With the account's issuer itself; on the main thread.
    static std::shared_ptr<MQTTSession> create(OlvaneCloud::Types::OlvaneID olvaneID,
                                               Environment environment,
                                               std::shared_ptr<AccessTokenIssuer> accessTokenIssuer,
                                               std::optional<QString> sessionIdentifier);
    // Shuts the client down.
    ~MQTTSession();
    MQTTSession(const MQTTSession&) = delete;
    MQTTSession& operator=(const MQTTSession&) = delete;

    // Callable from any thread.
    void connect();
    void disconnect();
    void suspend();
    void resume();
    bool isSuspended() const;
    ConnectionState connectionState() const;

    // The complete payload of every later message of that type, on the network thread.
    Core::Publisher<QByteArray> publisher(const MessageType& type) const;
    // The message's "details" decoded as T; a message that does not decode is dropped
    // for this subscriber only.
    template <typename T>
    Core::Publisher<T> publisher(const MessageType& type) const;
    // Every message whose type could be read.
    Core::Publisher<Message> publisher() const;

private:
    struct State;
    struct PendingRetry;

    MQTTSession(OlvaneCloud::Types::OlvaneID olvaneID, Environment environment,
                std::shared_ptr<MQTTTokenSource> accessTokenIssuer,
                std::optional<QString> sessionIdentifier, Options options);

    void startAttempt(quint64 attempt);
    void startAttemptIfWanted();
    static QCoro::Task<void> requestTokenAndConnect(std::weak_ptr<MQTTSession> weakSession,
                                                    std::shared_ptr<MQTTTokenSource> issuer,
                                                    quint64 attempt);
    void tokenRequestFailed(quint64 attempt, std::exception_ptr error);
    void connectWithTokens(quint64 attempt, const AccessToken& token);
    void attemptFinished(quint64 attempt, const std::shared_ptr<MQTTClient>& client,
                         std::exception_ptr error);
    void subscribeToNotifications(const std::shared_ptr<MQTTClient>& client);
    void subscriptionFinished(const std::shared_ptr<MQTTClient>& client, std::exception_ptr error);
    void clientClosed(const std::shared_ptr<MQTTClient>& client, std::exception_ptr error);
    void handlePayload(const QByteArray& payload);

    // Delays of the capped back-off; the first is about the plain retry delay.
    std::chrono::milliseconds backoffDelay(qint64 retries) const;
    void scheduleRetry(std::chrono::milliseconds delay);
    static QCoro::Task<void> retryLater(std::weak_ptr<MQTTSession> weakSession, Core::Sleep sleep,
                                        std::chrono::milliseconds delay, Core::CancellationToken token);

    // A message as parsed once on arrival, for the typed publishers: the "details"
    // of a large message (a whole place tree) are read from that parse, not parsed
    // a second time.
    struct ParsedMessage {
        MessageType type;
        std::shared_ptr<const JSON::Document> document;
    };
    Core::Publisher<ParsedMessage> parsedPublisher(const MessageType& type) const;

    template <typename T>
    static std::optional<T> decodeDetails(const JSON::Document& document);

    const OlvaneCloud::Types::OlvaneID m_olvaneID;
    const Environment m_environment;
    const std::shared_ptr<MQTTTokenSource> m_accessTokenIssuer;
    const std::optional<QString> m_sessionIdentifier;
    const Options m_options;
    Core::PassthroughSubject<Message> m_messagePublisher;
    Core::PassthroughSubject<ParsedMessage> m_parsedMessagePublisher;

    // The variable fields, shared by the caller's thread, the main thread and the
    // network threads. Never held while calling a client or a subscriber.
    mutable std::mutex m_mutex;
    std::unique_ptr<State> m_state;
};

template <typename T>
std::optional<T> MQTTSession::decodeDetails(const JSON::Document& document)
{
    try {
        const JSON::Reader root = document.root();
        return root.object().template required<T>("details");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

template <typename T>
Core::Publisher<T> MQTTSession::publisher(const MessageType& type) const
{
    return parsedPublisher(type).compactMap(
        [](const ParsedMessage& message) { return decodeDetails<T>(*message.document); });
}
