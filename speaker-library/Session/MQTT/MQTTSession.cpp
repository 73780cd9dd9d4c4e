/*
 * Keeps one notification connection from a user to an MQTT broker. connect() asks the token source
 * for an access token on the main thread. connectWithTokens then builds a client, and the client's
 * callbacks come back through attemptFinished, subscribeToNotifications, subscriptionFinished and
 * clientClosed. All mutable state lives in State under m_mutex. Each step carries the attempt
 * number it began with and stands down once that number has moved on, which is how disconnect()
 * and newer attempts cancel older ones. A failure leads to an immediate retry, a plain delay or a
 * capped back-off, scheduled as one cancellable retry. Incoming payloads are parsed only far
 * enough to read their type and are then sent on two publishers.
 */
#include "Session/MQTT/MQTTSession.h"

#include "Core/Cancellation.h"
#include "Core/Constants.h"
#include "Core/DetachedTask.h"
#include "Core/MainThread.h"
#include "Errors/AttributedError.h"
#include "Session/MQTT/MQTTConnectError.h"
#include "Session/MQTT/MosquittoClient.h"
#include "logging/LoggingManager.h"

#include <QUuid>

#include <algorithm>

namespace {

using Level = Logging::Level;

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.MQTTSession"));
    return instance;
}

// Rethrows the error to recover its type. A std::exception is described through Core::describe,
// and anything else gets fixed text. Callers pass a non-null error.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return Core::describe(failure);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Only an MQTTConnectError whose reason code means refused credentials counts. Channel errors,
// timeouts and every other exception give false.
bool isAuthenticationFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MQTTConnectError& refusal) {
        return refusal.isAuthenticationFailure();
    } catch (...) {
        return false;
    }
}

// Runs the work on the main thread: at once when already there, else on its next turn.
void onMainThread(std::function<void()> work)
{
    if (Core::MainThread::isCurrent())
        work();
    else
        Core::MainThread::post(std::move(work));
}

QString describeOutcome(const std::exception_ptr& error)
{
    // A null error, as a close listener receives after a clean close, prints as "success".
    return error ? QStringLiteral("failure(%1)").arg(describe(error)) : QStringLiteral("success");
}

QString describeMessage(const MQTTClient::Message& message)
{
    return QStringLiteral("MQTTMessage(topic: \"%1\", payload: %2 bytes)")
        .arg(message.topic)
        .arg(message.payload.size());
}

// A retry of the capped back-off: about the plain retry delay at first
// (2^11 ms plus the jitter), doubling up to the cap.
constexpr qint64 firstBackoffExponent = 11;

} // namespace

// The type values that handlePayload decodes from a message's "type" field and that the filtered
// publishers compare against.
const MQTTSession::MessageType MQTTSession::MessageType::placeChanged{QStringLiteral("PLACE_CHANGED")};
const MQTTSession::MessageType MQTTSession::MessageType::stemPositionUpdate{
    QStringLiteral("STEM_POSITION_UPDATE")};
const MQTTSession::MessageType MQTTSession::MessageType::startDebugSession{
    QStringLiteral("START_DEBUG_SESSION")};
const MQTTSession::MessageType MQTTSession::MessageType::preferencesChanged{
    QStringLiteral("PREFERENCES_CHANGED")};

QString MQTTSession::rawValue(Environment environment)
{
    switch (environment) {
    case Environment::production:
        return QStringLiteral("production");
    case Environment::staging:
        return QStringLiteral("staging");
    case Environment::development:
        return QStringLiteral("development");
    case Environment::test:
        return QStringLiteral("test");
    }
    // Reached only for a value outside the four enumerators, and gives an empty string.
    return {};
}

QList<MQTTSession::Environment> MQTTSession::allEnvironments()
{
    return {Environment::production, Environment::staging, Environment::development, Environment::test};
}

// Consulted only when Options.host is empty.
QString MQTTSession::brokerHost(Environment environment)
{
    switch (environment) {
    case Environment::production:
        return QLatin1String(Constants::mqttHostProduction);
    case Environment::staging:
        return QLatin1String(Constants::mqttHostStaging);
    case Environment::development:
        return QLatin1String(Constants::mqttHostDevelopment);
    case Environment::test:
        return QLatin1String(Constants::mqttHostTest);
    }
    return {};
}

// Every field is read and written under m_mutex. Callbacks copy what they need out of it and call
// clients after the lock is released.
struct MQTTSession::State {
    ConnectionState connectionState = ConnectionState::disconnected;
    // The client of the last attempt that connected.
    std::shared_ptr<MQTTClient> client;
    // The client of the attempt under way, until it has connected or failed.
    std::shared_ptr<MQTTClient> attemptClient;
    bool wantsToBeConnected = false;
    // Starts true. Until resume(), the failure paths schedule no retries and the session's own
    // reconnects stand down, though an explicit connect() still starts an attempt.
    bool isSuspended = true;
    // Number of the attempt under way; disconnect() moves it on, which makes every
    // step of an older attempt stand down.
    quint64 attempt = 0;
    // Retries of the capped back-off since the last subscription that went through.
    qint64 backoffRetries = 0;
    // At most one retry waits at a time. Cancelling this token withdraws it, and scheduleRetry
    // swaps in a new one each time.
    Core::CancellationToken pendingRetry;
};

std::shared_ptr<MQTTSession> MQTTSession::create(OlvaneCloud::Types::OlvaneID olvaneID,
                                                 Environment environment,
                                                 std::shared_ptr<MQTTTokenSource> accessTokenIssuer,
                                                 std::optional<QString> sessionIdentifier, Options options)
{
    // The session is always owned by a shared_ptr, which weak_from_this() needs for every callback
    // below.
    return std::shared_ptr<MQTTSession>(new MQTTSession(std::move(olvaneID), environment,
                                                        std::move(accessTokenIssuer),
                                                        std::move(sessionIdentifier), std::move(options)));
}

std::shared_ptr<MQTTSession> MQTTSession::create(OlvaneCloud::Types::OlvaneID olvaneID,
                                                 Environment environment,
                                                 std::shared_ptr<MQTTTokenSource> accessTokenIssuer,
                                                 std::optional<QString> sessionIdentifier)
{
    return create(std::move(olvaneID), environment, std::move(accessTokenIssuer),
                  std::move(sessionIdentifier), Options());
}

std::shared_ptr<MQTTSession> MQTTSession::create(OlvaneCloud::Types::OlvaneID olvaneID,
                                                 Environment environment,
                                                 std::shared_ptr<AccessTokenIssuer> accessTokenIssuer,
                                                 std::optional<QString> sessionIdentifier)
{
    // Adapts a plain AccessTokenIssuer with MQTTTokenSource::forIssuer and uses the default
    // Options.
    return create(std::move(olvaneID), environment, MQTTTokenSource::forIssuer(std::move(accessTokenIssuer)),
                  std::move(sessionIdentifier), Options());
}

MQTTSession::MQTTSession(OlvaneCloud::Types::OlvaneID olvaneID, Environment environment,
                         std::shared_ptr<MQTTTokenSource> accessTokenIssuer,
                         std::optional<QString> sessionIdentifier, Options options)
    : m_olvaneID(std::move(olvaneID)), m_environment(environment),
      m_accessTokenIssuer(std::move(accessTokenIssuer)), m_sessionIdentifier(std::move(sessionIdentifier)),
      m_options(std::move(options)), m_state(std::make_unique<State>())
{
}

MQTTSession::~MQTTSession()
{
    // Both clients are moved out under the lock and shut down after it is released, because
    // shutdown() only returns once a client's network thread has ended. Their callbacks hold the
    // session only weakly, so any that still run find it gone.
    std::shared_ptr<MQTTClient> client;
    std::shared_ptr<MQTTClient> attemptClient;
    Core::CancellationToken retry;
    {
        std::lock_guard lock(m_mutex);
        client = std::move(m_state->client);
        attemptClient = std::move(m_state->attemptClient);
        retry = m_state->pendingRetry;
    }
    retry.cancel();
    if (attemptClient)
        attemptClient->shutdown();
    if (client)
        client->shutdown();
}

bool MQTTSession::isSuspended() const
{
    std::lock_guard lock(m_mutex);
    return m_state->isSuspended;
}

MQTTSession::ConnectionState MQTTSession::connectionState() const
{
    std::lock_guard lock(m_mutex);
    return m_state->connectionState;
}

void MQTTSession::connect()
{
    quint64 attempt = 0;
    Core::CancellationToken retry;
    {
        std::lock_guard lock(m_mutex);
        m_state->wantsToBeConnected = true;
        // A second connect() while connecting or connected changes nothing except recording the
        // wish.
        if (m_state->connectionState == ConnectionState::connecting
            || m_state->connectionState == ConnectionState::connected)
            return;
        m_state->connectionState = ConnectionState::connecting;
        // Moving the number on, for example from 3 to 4, makes callbacks still carrying 3 stand
        // down.
        attempt = ++m_state->attempt;
        // A retry still waiting would start a second attempt, so it is taken out here and
        // cancelled once the lock is released.
        retry = std::exchange(m_state->pendingRetry, Core::CancellationToken());
    }
    retry.cancel();
    NLOG_AT(logger(), Level::debug, "connect()", QStringLiteral("Getting token"));
    startAttempt(attempt);
}

// A reconnect of the session's own: unlike connect(), it never brings back a wish
// for a connection that disconnect() or suspend() has withdrawn.
void MQTTSession::startAttemptIfWanted()
{
    quint64 attempt = 0;
    Core::CancellationToken retry;
    {
        std::lock_guard lock(m_mutex);
        // After disconnect() or suspend() no automatic reconnect happens; only connect() or
        // resume() start one again.
        if (!m_state->wantsToBeConnected || m_state->isSuspended)
            return;
        if (m_state->connectionState == ConnectionState::connecting
            || m_state->connectionState == ConnectionState::connected)
            return;
        m_state->connectionState = ConnectionState::connecting;
        attempt = ++m_state->attempt;
        retry = std::exchange(m_state->pendingRetry, Core::CancellationToken());
    }
    retry.cancel();
    NLOG_AT(logger(), Level::debug, "connect()", QStringLiteral("Getting token"));
    startAttempt(attempt);
}

void MQTTSession::startAttempt(quint64 attempt)
{
    // The issuer lives on the main thread.
    onMainThread([weakSession = weak_from_this(), issuer = m_accessTokenIssuer, attempt] {
        Core::runDetached(requestTokenAndConnect(weakSession, issuer, attempt), [](std::exception_ptr error) {
            NLOG_AT(logger(), Level::error, "connect()",
                    QStringLiteral("Connection attempt failed: ") + describe(error));
        });
    });
}

QCoro::Task<void> MQTTSession::requestTokenAndConnect(std::weak_ptr<MQTTSession> weakSession,
                                                      std::shared_ptr<MQTTTokenSource> issuer,
                                                      quint64 attempt)
{
    // The token or the failure is kept rather than acted on at once, so the session is locked only
    // after the await and is not kept alive while the token is on its way.
    std::optional<AccessToken> token;
    std::exception_ptr failure;
    try {
        QCoro::Task<AccessToken> request = issuer->issueToken();
        token.emplace(co_await std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    const std::shared_ptr<MQTTSession> session = weakSession.lock();
    if (!session)
        co_return;
    if (failure)
        session->tokenRequestFailed(attempt, failure);
    else
        session->connectWithTokens(attempt, *token);
}

void MQTTSession::tokenRequestFailed(quint64 attempt, std::exception_ptr error)
{
    NLOG_AT(logger(), Level::error, "connect()", QStringLiteral("Error getting access token: ") + describe(error));
    // Read before locking. A signed-out account gets no retry at all, and the attempt still ends
    // as disconnected.
    const bool signedOut = m_accessTokenIssuer->isSignedOut();
    std::optional<std::chrono::milliseconds> delay;
    {
        std::lock_guard lock(m_mutex);
        // An attempt that disconnect() or a newer attempt has replaced leaves the state alone.
        if (m_state->attempt != attempt)
            return;
        m_state->connectionState = ConnectionState::disconnected;
        // Each failed token request adds one to the back-off count, so repeated failures wait
        // longer.
        if (!signedOut && m_state->wantsToBeConnected && !m_state->isSuspended)
            delay = backoffDelay(m_state->backoffRetries++);
    }
    if (signedOut) {
        NLOG_AT(logger(), Level::debug, "connect()", QStringLiteral("Not reconnecting: the account was signed out"));
        return;
    }
    if (delay) {
        NLOG_AT(logger(), Level::debug, "connect()",
                QStringLiteral("Waiting %1 s before reconnecting")
                    .arg(Backoff::describeSeconds(double(delay->count()) / 1000.0)));
        scheduleRetry(*delay);
    }
}

void MQTTSession::connectWithTokens(quint64 attempt, const AccessToken& token)
{
    {
        std::lock_guard lock(m_mutex);
        // disconnect() came while the token was on its way.
        if (m_state->attempt != attempt)
            return;
    }
    NLOG_AT(logger(), Level::debug, "connectWithTokens(_:)", QStringLiteral("Connect to MQTT"));
    MQTTClient::Configuration configuration;
    configuration.host = m_options.host.isEmpty() ? brokerHost(m_environment) : m_options.host;
    // Zero or a negative port selects Constants::mqttPort.
    configuration.port = m_options.port > 0 ? m_options.port : Constants::mqttPort;
    // A fixed session identifier is reused when one is given. Otherwise each attempt gets
    // "NodraTower_" followed by a fresh upper-case UUID without braces.
    configuration.clientIdentifier = m_sessionIdentifier
        ? *m_sessionIdentifier
        : QStringLiteral("NodraTower_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    configuration.username = m_olvaneID.rawValue;
    configuration.password = token.jwtRepresentation();
    configuration.caFile = m_options.caFile;
    configuration.connectTimeout = m_options.connectTimeout;
    configuration.requestTimeout = m_options.requestTimeout;
    const std::shared_ptr<MQTTClient> client = m_options.clientFactory
        ? m_options.clientFactory(configuration)
        : std::shared_ptr<MQTTClient>(MosquittoClient::make(configuration));
    {
        std::lock_guard lock(m_mutex);
        // Checked again because disconnect() may have come while the client was being built. A
        // client dropped here has never connected.
        if (m_state->attempt != attempt)
            return;
        // Kept so that disconnect() and the destructor can shut the client down before it has
        // connected.
        m_state->attemptClient = client;
    }
    std::weak_ptr<MQTTClient> weakClient = client;
    // Runs on the client's network thread and holds the client only weakly, so the callback does
    // not keep it alive. If the session has gone, the client is shut down here.
    client->connect([weakSession = weak_from_this(), weakClient, attempt](std::exception_ptr error) {
        const std::shared_ptr<MQTTClient> client = weakClient.lock();
        if (!client)
            return;
        const std::shared_ptr<MQTTSession> session = weakSession.lock();
        if (!session) {
            client->shutdown();
            return;
        }
        session->attemptFinished(attempt, client, error);
    });
}

void MQTTSession::attemptFinished(quint64 attempt, const std::shared_ptr<MQTTClient>& client,
                                  std::exception_ptr error)
{
    if (!error) {
        std::shared_ptr<MQTTClient> previous;
        bool keep = false;
        {
            std::lock_guard lock(m_mutex);
            // The result is used only if no newer attempt began and this exact client is still the
            // one under way. attemptClient is cleared only when it is this client, so a newer
            // attempt's client is left in place.
            const bool current = m_state->attempt == attempt && m_state->attemptClient == client;
            if (m_state->attemptClient == client)
                m_state->attemptClient.reset();
            keep = current && m_state->wantsToBeConnected;
            if (keep) {
                previous = std::exchange(m_state->client, client);
                m_state->connectionState = ConnectionState::connected;
            }
        }
        if (!keep) {
            NLOG_AT(logger(), Level::debug, "connectWithTokens(_:)",
                    QStringLiteral("Connected after the session gave up the connection; closing it"));
            client->shutdown();
            return;
        }
        // The connection this one replaces is closed after the lock is released.
        if (previous && previous != client)
            previous->shutdown();
        NLOG_AT(logger(), Level::debug, "connectWithTokens(_:)", QStringLiteral("Connected"));
        subscribeToNotifications(client);
        return;
    }

    const bool rejected = isAuthenticationFailure(error);
    // Refused credentials wait on the back-off and tell the issuer the token was rejected. A
    // transient error retries at once. Any other error waits the plain retryDelay and leaves the
    // back-off count unchanged.
    const bool transient = !rejected && isTransient(error);
    bool retryNow = false;
    std::optional<std::chrono::milliseconds> delay;
    {
        std::lock_guard lock(m_mutex);
        if (m_state->attemptClient == client)
            m_state->attemptClient.reset();
        if (m_state->attempt == attempt) {
            m_state->connectionState = ConnectionState::disconnected;
            if (m_state->wantsToBeConnected && !m_state->isSuspended) {
                if (rejected)
                    delay = backoffDelay(m_state->backoffRetries++);
                else if (transient)
                    retryNow = true;
                else
                    delay = m_options.retryDelay;
            }
        }
    }
    NLOG_AT(logger(), Level::error, "connectWithTokens(_:)", QStringLiteral("Error connecting: ") + describe(error));
    if (rejected) {
        // Before any next attempt asks for a token (both run on the main thread, in order).
        onMainThread([issuer = m_accessTokenIssuer] { issuer->tokenWasRejected(); });
    }
    if (retryNow) {
        NLOG_AT(logger(), Level::debug, "connectWithTokens(_:)",
                QStringLiteral("Trying to reconnect after transient error"));
        startAttemptIfWanted();
    } else if (delay) {
        NLOG_AT(logger(), Level::debug, "connectWithTokens(_:)",
                rejected ? QStringLiteral("Waiting %1 s before reconnecting")
                               .arg(Backoff::describeSeconds(double(delay->count()) / 1000.0))
                         : QStringLiteral("Waiting before reconnecting"));
        scheduleRetry(*delay);
    }
    // The failed client is shut down on every path, including when a retry was scheduled.
    client->shutdown();
}

void MQTTSession::subscribeToNotifications(const std::shared_ptr<MQTTClient>& client)
{
    if (!client)
        return;
    // For example, the id "abc" gives "user/abc/notification", subscribed at QoS 1.
    const QString topic = QStringLiteral("user/") + m_olvaneID.rawValue + QStringLiteral("/notification");
    const std::weak_ptr<MQTTSession> weakSession = weak_from_this();
    const std::weak_ptr<MQTTClient> weakClient = client;
    // The listeners go on before the subscription, so that nothing it brings is missed.
    client->addPublishListener(QStringLiteral("UserNotificationListener"),
                               [weakSession](const MQTTClient::Message& message) {
                                   NLOG_AT(logger(), Level::trace, "subscribeToNotifications()",
                                           describeMessage(message));
                                   if (const auto session = weakSession.lock())
                                       session->handlePayload(message.payload);
                               });
    // The client is held weakly. If it has gone, clientClosed receives null and does nothing.
    client->addCloseListener(QStringLiteral("CloseListener"), [weakSession, weakClient](std::exception_ptr error) {
        NLOG_AT(logger(), Level::debug, "subscribeToNotifications()",
                QStringLiteral("MQTT client closed: ") + describeOutcome(error));
        if (const auto session = weakSession.lock())
            session->clientClosed(weakClient.lock(), error);
    });
    client->subscribe(topic, 1, [weakSession, weakClient](std::exception_ptr error) {
        if (const auto session = weakSession.lock())
            session->subscriptionFinished(weakClient.lock(), error);
    });
}

void MQTTSession::subscriptionFinished(const std::shared_ptr<MQTTClient>& client, std::exception_ptr error)
{
    if (!error) {
        {
            std::lock_guard lock(m_mutex);
            // Only the session's current client resets the back-off, so a late success from a
            // replaced client does not.
            if (client && m_state->client == client)
                m_state->backoffRetries = 0;
        }
        NLOG_AT(logger(), Level::debug, "subscribeToNotifications()", QStringLiteral("Subscribed"));
        return;
    }
    NLOG_AT(logger(), Level::error, "subscribeToNotifications()",
            QStringLiteral("Error subscribing: ") + describe(error));
    // A connection without the subscription brings nothing: start a new one.
    std::optional<std::chrono::milliseconds> delay;
    {
        std::lock_guard lock(m_mutex);
        if (!client || m_state->client != client)
            return;
        // The failed connection is dropped from State before the retry is scheduled, so a later
        // close callback from it is ignored.
        m_state->client.reset();
        m_state->connectionState = ConnectionState::disconnected;
        if (m_state->wantsToBeConnected && !m_state->isSuspended)
            delay = backoffDelay(m_state->backoffRetries++);
    }
    if (delay) {
        NLOG_AT(logger(), Level::debug, "subscribeToNotifications()",
                QStringLiteral("Waiting %1 s before reconnecting")
                    .arg(Backoff::describeSeconds(double(delay->count()) / 1000.0)));
        scheduleRetry(*delay);
    }
    client->shutdown();
}

void MQTTSession::clientClosed(const std::shared_ptr<MQTTClient>& client, std::exception_ptr)
{
    {
        std::lock_guard lock(m_mutex);
        // A client the session has already let go of (replaced, disconnected).
        if (!client || m_state->client != client)
            return;
        m_state->connectionState = ConnectionState::disconnected;
    }
    startAttemptIfWanted();
}

void MQTTSession::handlePayload(const QByteArray& payload)
{
    NLOG_AT(logger(), Level::trace, "handlePayload(_:)",
            QStringLiteral("Decode: %1 bytes").arg(payload.size()));
    // Invalid JSON, or a missing or unknown "type", is logged and the message is dropped, so
    // neither publisher sees it.
    MessageType type;
    std::shared_ptr<const JSON::Document> document;
    try {
        // The whole payload must be JSON, but only its "type" is read here; typed
        // subscribers read their details from the same parse. No tree is built.
        auto parsed = std::make_shared<const JSON::Document>(payload);
        const JSON::Reader root = parsed->root();
        type = root.object().required<MessageType>("type");
        document = std::move(parsed);
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Level::error, "handlePayload(_:)", Core::describe(error));
        return;
    }
    // The raw publisher carries the payload bytes. The parsed one shares the single parse with
    // every subscriber.
    m_messagePublisher.send(Message{type, payload});
    m_parsedMessagePublisher.send(ParsedMessage{std::move(type), std::move(document)});
}

void MQTTSession::disconnect()
{
    std::shared_ptr<MQTTClient> client;
    std::shared_ptr<MQTTClient> attemptClient;
    Core::CancellationToken retry;
    quint64 attempt = 0;
    {
        std::lock_guard lock(m_mutex);
        m_state->wantsToBeConnected = false;
        // The wish is withdrawn and any waiting retry is cancelled even when the session is
        // already disconnected.
        retry = std::exchange(m_state->pendingRetry, Core::CancellationToken());
        if (m_state->connectionState != ConnectionState::disconnecting
            && m_state->connectionState != ConnectionState::disconnected) {
            attempt = ++m_state->attempt;
            attemptClient = std::exchange(m_state->attemptClient, nullptr);
            client = std::exchange(m_state->client, nullptr);
            // If only an attempt was under way, the state goes straight to disconnected. If there
            // was a connection, it stays disconnecting until the client's disconnect completes.
            m_state->connectionState = client ? ConnectionState::disconnecting : ConnectionState::disconnected;
        }
    }
    retry.cancel();
    // An attempt under way would only connect to be closed again.
    if (attemptClient)
        attemptClient->shutdown();
    if (!client)
        return;
    // Marks the session disconnected only if no newer attempt has started since, so a connect()
    // made in between is not overwritten.
    client->disconnect([weakSession = weak_from_this(), attempt](std::exception_ptr) {
        const auto session = weakSession.lock();
        if (!session)
            return;
        std::lock_guard lock(session->m_mutex);
        if (session->m_state->attempt == attempt)
            session->m_state->connectionState = ConnectionState::disconnected;
    });
    client->shutdown();
}

void MQTTSession::suspend()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state->isSuspended)
            return;
        // Set before disconnect(), so the failure paths of any late callback schedule no retry.
        m_state->isSuspended = true;
    }
    NLOG_AT(logger(), Level::debug, "suspend()", QStringLiteral("suspending"));
    disconnect();
}

void MQTTSession::resume()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_state->isSuspended)
            return;
        m_state->isSuspended = false;
    }
    NLOG_AT(logger(), Level::debug, "resume()", QStringLiteral("resuming"));
    // connect() sets wantsToBeConnected again, so resume() reconnects even after an explicit
    // disconnect().
    connect();
}

Core::Publisher<QByteArray> MQTTSession::publisher(const MessageType& type) const
{
    // Filters the raw stream by type and keeps only the payload bytes.
    return publisher()
        .filter([type](const Message& message) { return message.first == type; })
        .map([](const Message& message) { return message.second; });
}

Core::Publisher<MQTTSession::Message> MQTTSession::publisher() const
{
    return m_messagePublisher.publisher();
}

Core::Publisher<MQTTSession::ParsedMessage> MQTTSession::parsedPublisher(const MessageType& type) const
{
    return m_parsedMessagePublisher.publisher().filter(
        [type](const ParsedMessage& message) { return message.type == type; });
}

std::chrono::milliseconds MQTTSession::backoffDelay(qint64 retries) const
{
    const double plainSeconds = double(m_options.retryDelay.count()) / 1000.0;
    // The exponent is the retry count plus 11, so retries 0 uses 11 and retries 3 uses 14. The cap
    // is never below the plain retry delay, and neither is the result, which is raised to that
    // delay whenever the back-off is shorter.
    const double seconds = std::max(plainSeconds, m_options.backoff.delaySeconds(
                                                      retries + firstBackoffExponent,
                                                      std::max(plainSeconds, m_options.maximumBackoffSeconds)));
    return Backoff::sleepDuration(seconds);
}

void MQTTSession::scheduleRetry(std::chrono::milliseconds delay)
{
    // Only one retry waits at a time. A newer one cancels the one it replaces.
    Core::CancellationToken token;
    Core::CancellationToken previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_state->pendingRetry, token);
    }
    previous.cancel();
    // Sleeps with the sleep function from the options, on the main thread, where the issuer lives.
    onMainThread([weakSession = weak_from_this(), sleep = m_options.backoff.sleep, delay, token] {
        Core::runDetached(retryLater(weakSession, sleep, delay, token), [](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const Core::CancelledError&) {
                // withdrawn by disconnect(), a newer attempt or the session's end
            } catch (...) {
                NLOG_AT(logger(), Level::error, "connect()", QStringLiteral("Retry failed: ") + describe(error));
            }
        });
    });
}

QCoro::Task<void> MQTTSession::retryLater(std::weak_ptr<MQTTSession> weakSession, Core::Sleep sleep,
                                          std::chrono::milliseconds delay, Core::CancellationToken token)
{
    co_await sleep(delay, token);
    // Checked after the wait as well, so a retry cancelled during the wait never starts an
    // attempt.
    if (token.isCancelled())
        co_return;
    const std::shared_ptr<MQTTSession> session = weakSession.lock();
    if (!session)
        co_return;
    // The issuer tells its sign-out on a later turn than the failure itself.
    if (session->m_accessTokenIssuer->isSignedOut()) {
        NLOG_AT(logger(), Level::debug, "connect()", QStringLiteral("Not reconnecting: the account was signed out"));
        co_return;
    }
    // Goes through startAttemptIfWanted, so a retry that outlived disconnect() or suspend() does
    // nothing.
    session->startAttemptIfWanted();
}
