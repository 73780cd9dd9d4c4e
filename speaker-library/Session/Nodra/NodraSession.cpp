/*
 * Keeps one speaker's WebSocket and JSON-RPC chain in step with the address published for it.
 * follow feeds each new address into setNodraAddress. On a change, that disconnects and calls
 * attemptNodraConnection, which validates the address with connectionURL, builds the request and
 * socket from configured or default hooks, and stores the socket. Socket callbacks reach the
 * static webSocketOpened and webSocketClosed through weak pointers and act only while the
 * reporting socket is still m_webSocket. An open installs the RPC chain and reports success to the
 * reconnect advisor; a close disconnects and reports failure, after which the advisor's retry
 * callback tries again.
 */
#include "Session/Nodra/NodraSession.h"

#include "Core/MainThread.h"
#include "JSON-RPC/Handlers/Logging.h"
#include "JSON-RPC/Handlers/Version2.h"
#include "Session/Nodra/CallbackDataMessageHandler.h"
#include "Session/Nodra/NodraSessionLogger.h"
#include "Session/Nodra/NodraSessionTrust.h"
#include "Session/Nodra/TimeoutRPCHandler.h"
#include "Storage/AccountStorage.h"
#include "WebSocket/WebSocket.h"

#include <QHostAddress>

#include <arpa/inet.h>

namespace {

using Level = Logging::Level;

QString describe(const std::optional<QString>& address)
{
    return address ? *address : QStringLiteral("nil");
}

QString describe(const std::exception_ptr& error)
{
    return error ? Core::describe(error) : QStringLiteral("nil");
}

// The whole text in a standard IPv6 form, read by the C library's strict parser. Qt's
// parser alone is too lenient: it stops at a NUL and ignores the rest, takes "0x"
// prefixes and a "::" that stands for no group, and keeps a zone id.
bool isIPv6Text(const QString& text)
{
    // toLatin1().constData() is read as a C string that ends at the first NUL, so "::1" followed
    // by a NUL and more text would parse as "::1". Rejecting any NUL keeps the whole text under
    // the parser.
    if (text.contains(QChar(0)))
        return false;
    in6_addr address;
    // toLatin1 turns characters outside Latin-1 into '?', which inet_pton does not accept.
    return inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

} // namespace

// The back-off sleeps for real unless a sleep is configured, and its delay is capped at 60
// seconds.
NodraSession::NodraSession(SerialNumber identifier, Configuration configuration)
    : m_configuration(std::move(configuration)), m_nodraIdentifier(std::move(identifier)),
      m_reconnectAdvisor(maximumReconnectDelay,
                         Backoff { m_configuration.sleep.value_or(Core::realSleep()), m_configuration.jitter })
{
}

NodraSession::~NodraSession()
{
    m_nodraSubscription.cancel();
    m_webSocketConnectedSubscription.cancel();
}

std::shared_ptr<NodraSession> NodraSession::create(const std::shared_ptr<Storage::AccountStorage>& accountStorage,
                                                   SerialNumber identifier, Configuration configuration)
{
    Q_ASSERT(accountStorage);
    Core::Publisher<std::optional<Storage::Nodra>> record = accountStorage->nodras()->publisher(identifier);
    return create(std::move(record), std::move(identifier), std::move(configuration));
}

std::shared_ptr<NodraSession> NodraSession::create(Core::Publisher<std::optional<Storage::Nodra>> nodraRecord,
                                                   SerialNumber identifier, Configuration configuration)
{
    // The constructor is private, so make_shared cannot reach it. follow runs only after
    // construction because shared_from_this needs an owning shared_ptr to exist.
    std::shared_ptr<NodraSession> session(new NodraSession(std::move(identifier), std::move(configuration)));
    session->follow(std::move(nodraRecord));
    return session;
}

void NodraSession::follow(Core::Publisher<std::optional<Storage::Nodra>> nodraRecord)
{
    // shared_from_this comes from the base class, hence the cast. A weak pointer keeps the
    // subscription from owning the session.
    const std::weak_ptr<NodraSession> weakSession = std::static_pointer_cast<NodraSession>(shared_from_this());
    // Only the address matters here, and only the newest one: a burst of model
    // publications costs one hop per loop turn, not one per publication.
    m_nodraSubscription = nodraRecord
                               .map([](const std::optional<Storage::Nodra>& record) {
                                   // A deleted record and a record without an address both become
                                   // nullopt. The address then changes to nullopt, which
                                   // disconnects, and attemptNodraConnection returns without a
                                   // socket.
                                   return record ? record->ipAddress : std::nullopt;
                               })
                               .receiveLatestOnMain()
                               .sink([weakSession](const std::optional<QString>& address) {
                                   if (const auto session = weakSession.lock())
                                       session->setNodraAddress(address);
                               });
    // Skips the retry when the session is gone or a socket already exists, for example because an
    // address change connected in the meantime.
    m_reconnectAdvisor.setShouldRetryCallback([weakSession] {
        const auto session = weakSession.lock();
        if (session && !session->m_webSocket)
            session->attemptNodraConnection();
    });
}

void NodraSession::setNodraAddress(std::optional<QString> address)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // The old value is read before the set so that addressChanged can compare the two.
    const std::optional<QString> previous = m_nodraAddress.value();
    m_nodraAddress.set(std::move(address));
    addressChanged(previous);
}

void NodraSession::addressChanged(const std::optional<QString>& previous)
{
    const std::optional<QString> address = m_nodraAddress.value();
    if (previous == address)
        return;
    NLOG_AT(nodraSessionLogger(), Level::debug, "nodraAddress", QStringLiteral("Nodra IP Address: ") + describe(address));
    // disconnect clears m_webSocket first, so the old socket's later close fails the identity
    // check and does not count as a failure for the advisor.
    disconnect();
    attemptNodraConnection();
}

std::shared_ptr<JSONRPCHandler> NodraSession::rpcHandler(double timeoutSeconds) const
{
    // The bounded wait passes over the absent values.
    TimeoutRPCHandler::OfferedHandler offered = [weakSelf = weak_from_this()]() -> std::shared_ptr<JSONRPCHandler> {
        // The weak pointer keeps the waiting handler from extending the session's life; once the
        // session is gone it offers null.
        const auto self = std::static_pointer_cast<const NodraSession>(weakSelf.lock());
        return self ? self->offeredRPCHandler() : nullptr;
    };
    return std::make_shared<TimeoutRPCHandler>(rpcHandlerPublisher(), timeoutSeconds, m_configuration.sleep,
                                               std::move(offered));
}

QCoro::Task<JSON::Value> NodraSession::callJSON(QString method, JSON::Value params, QString expectedResultType)
{
    // The bounded wait takes what it needs before the task first suspends.
    return rpcHandler(callTimeout)->callJSON(std::move(method), std::move(params), std::move(expectedResultType));
}

void NodraSession::connectIfNeeded()
{
    Q_ASSERT(Core::MainThread::isCurrent());
    if (!m_webSocket)
        attemptNodraConnection();
}

void NodraSession::disconnect()
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // The member is cleared before close(), so whenever this socket's close callback fires, it no
    // longer matches m_webSocket and returns early.
    if (const std::shared_ptr<WebSocket> socket = std::exchange(m_webSocket, nullptr))
        socket->close();
    m_rpcHandler.set(nullptr);
    std::exchange(m_webSocketConnectedSubscription, {}).cancel();
    // The connected-flag sink is cancelled, so it cannot report the closed socket's false; it is
    // set here instead.
    m_isConnected.set(false);
}

std::optional<QUrl> NodraSession::connectionURL(const QString& address)
{
    // Only text that names the address whole: nothing left unread (a NUL and what
    // follows, a zone id, plain or percent-encoded, that the URL would carry on to the
    // host) and no shortened, octal or hexadecimal IPv4 form.
    QHostAddress host;
    // Host names and other non-address text fail here.
    if (!host.setAddress(address))
        return std::nullopt;
    switch (host.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        if (host.toString() != address)
            return std::nullopt;
        break;
    case QAbstractSocket::IPv6Protocol:
        if (!isIPv6Text(address))
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(address, QUrl::StrictMode);
    url.setPort(port);
    url.setPath(QString());
    // Reading the host back from the URL and comparing it as an address ensures the URL names
    // exactly the validated host.
    if (!url.isValid() || url.host().isEmpty() || QHostAddress(url.host()) != host)
        return std::nullopt;
    return url;
}

void NodraSession::attemptNodraConnection()
{
    const std::optional<QString> address = m_nodraAddress.value();
    // Without an address or with an invalid one, no socket is made and the advisor is not told of
    // a failure, so no retry follows.
    if (!address)
        return;
    const std::optional<QUrl> url = connectionURL(*address);
    if (!url)
        return;
    const QNetworkRequest request = m_configuration.buildRequest.resolve(&Configuration::defaultBuildRequest)(
        m_nodraIdentifier, *url);
    const Configuration::HandleAuthChallenge challengeHook = m_configuration.handleAuthChallenge.resolve(
        [this] { return NodraSessionTrust::defaultChallengeHandler(m_configuration.anchorBundle); });
    NLOG_AT(nodraSessionLogger(), Level::debug, "attemptNodraConnection()",
            QStringLiteral("Connecting to ") + url->toString());
    auto socket = std::make_shared<WebSocket>(request,
                                              NodraSessionTrust::challengeBridge(challengeHook, m_nodraIdentifier));

    const std::weak_ptr<NodraSession> weakSession = std::static_pointer_cast<NodraSession>(shared_from_this());
    // The socket owns its callbacks, so they hold it weakly; a strong capture would keep it alive
    // through itself.
    const std::weak_ptr<WebSocket> weakSocket = socket;
    // Hooks are resolved once per attempt and copied into the callbacks, so the callbacks do not
    // read the session to call them.
    const Configuration::OpenedCallback openedHook =
        m_configuration.openedCallback.resolve(&Configuration::defaultOpenedCallback);
    const Configuration::ClosedCallback closedHook =
        m_configuration.closedCallback.resolve(&Configuration::defaultClosedCallback);
    socket->setOpenedCallback([weakSession, weakSocket, openedHook, identifier = m_nodraIdentifier] {
        webSocketOpened(weakSession, weakSocket, openedHook, identifier);
    });
    socket->setClosedCallback([weakSession, weakSocket, closedHook, identifier = m_nodraIdentifier](std::exception_ptr error) {
        webSocketClosed(weakSession, weakSocket, closedHook, identifier, error);
    });
    // Storing the socket is what makes its callbacks pass the identity check in webSocketOpened
    // and webSocketClosed.
    m_webSocket = socket;
    // Replaces any earlier connected-flag subscription with one for this socket; disconnect
    // cancels it.
    m_webSocketConnectedSubscription = socket->isConnectedPublisher().sink([weakSession](bool connected) {
        if (const auto session = weakSession.lock())
            session->m_isConnected.set(connected);
    });
}

void NodraSession::webSocketOpened(const std::weak_ptr<NodraSession>& weakSession,
                                   const std::weak_ptr<WebSocket>& socket,
                                   const Configuration::OpenedCallback& openedHook, const SerialNumber& identifier)
{
    // The hook runs for every open, including stale sockets and sessions already gone, before the
    // identity check.
    openedHook(identifier);
    NLOG_AT(nodraSessionLogger(), Level::debug, "webSocketOpened()", QStringLiteral("WebSocket opened"));
    const auto session = weakSession.lock();
    const auto reporting = socket.lock();
    // A socket the session has let go of no longer speaks for it.
    if (!session || !reporting || session->m_webSocket != reporting)
        return;
    session->m_reconnectAdvisor.succeeded();
    session->installRPCHandler();
}

void NodraSession::webSocketClosed(const std::weak_ptr<NodraSession>& weakSession,
                                   const std::weak_ptr<WebSocket>& socket,
                                   const Configuration::ClosedCallback& closedHook, const SerialNumber& identifier,
                                   std::exception_ptr error)
{
    // As with opening, the closed hook sees every close, stale or current.
    closedHook(identifier, error);
    NLOG_AT(nodraSessionLogger(), Level::debug, "webSocketClosed(error:)",
            QStringLiteral("WebSocket closed: ") + describe(error));
    const auto session = weakSession.lock();
    const auto reporting = socket.lock();
    // A late close of a replaced socket (kept alive by a call still in flight) must
    // not tear down the socket that replaced it.
    if (!session || !reporting || session->m_webSocket != reporting)
        return;
    // Clearing the socket before reporting the failure lets the retry callback's no-socket check
    // pass when it runs.
    session->disconnect();
    session->m_reconnectAdvisor.failed(error);
}

void NodraSession::installRPCHandler()
{
    if (!m_webSocket)
        return;
    // Each open builds a fresh chain: socket, hooks, JSON-RPC 2.0, logging. Publishing it hands
    // the chain to rpcHandlerPublisher subscribers, including handlers waiting for one.
    auto transport = std::make_shared<CallbackDataMessageHandler>(m_webSocket, m_nodraIdentifier, m_configuration);
    auto client = std::make_shared<JSONRPC::Handlers::Version2>(std::move(transport));
    m_rpcHandler.set(std::make_shared<JSONRPC::Handlers::Logging>(std::move(client), Logging::Level::debug));
}
