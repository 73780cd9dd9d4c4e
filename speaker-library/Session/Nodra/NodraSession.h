#pragma once

// The live connection to one speaker, named by its serial number. It follows the
// speaker's stored record for its IP address, opens a secure WebSocket to that
// address on port 8765 whenever the address becomes known or changes, carries
// JSON-RPC 2.0 over it, and reconnects with randomised, capped exponential back-off
// after every close. It publishes whether the socket is connected and the JSON-RPC
// handler of the open socket, and is itself a JSON-RPC handler whose calls wait up
// to 30 seconds for a connected handler.
//
// State lives on the main thread: record deliveries, socket callbacks and retries
// all run there. rpcHandler(timeout) and calls may be used from any thread.

#include "Core/Published.h"
#include "Core/Subscription.h"
#include "Errors/RetryAdvisor.h"
#include "JSON-RPC/JSONRPCHandler.h"
#include "Session/Nodra/NodraSessionConfiguration.h"
#include "Storage/Nodra.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class WebSocket;

namespace Storage {
class AccountStorage;
}

class NodraSession final : public JSONRPCHandler {
public:
    using Configuration = NodraSessionConfiguration;
    using SerialNumber = Storage::Nodra::SerialNumber;

    static constexpr int port = 8765;
    static constexpr double maximumReconnectDelay = 60.0;
    static constexpr double callTimeout = 30.0;

    // Follows the speaker's record in the account model. No connection starts here:
    // the record's first delivery, on a later turn of the main thread, sets the
    // address and thereby connects.
    static std::shared_ptr<NodraSession> create(const std::shared_ptr<Storage::AccountStorage>& accountStorage,
                                                SerialNumber identifier, Configuration configuration);
    // The same over any publisher of the speaker's record.
    static std::shared_ptr<NodraSession> create(Core::Publisher<std::optional<Storage::Nodra>> nodraRecord,
                                                SerialNumber identifier, Configuration configuration);
    ~NodraSession() override;

    const SerialNumber& nodraIdentifier() const { return m_nodraIdentifier; }
    const Configuration& configuration() const { return m_configuration; }
    const RetryAdvisor& reconnectAdvisor() const { return m_reconnectAdvisor; }

    // Mirrors the current socket's connected flag; false again after disconnect().
    bool isConnected() const { return m_isConnected.value(); }
    Core::Publisher<bool> isConnectedPublisher() const { return m_isConnected.publisher(); }

    // The address connected to. Setting another one (main thread) disconnects and
    // connects to it at once; setting an equal one does nothing.
    std::optional<QString> nodraAddress() const { return m_nodraAddress.value(); }
    Core::Publisher<std::optional<QString>> nodraAddressPublisher() const { return m_nodraAddress.publisher(); }
    void setNodraAddress(std::optional<QString> address);

    // The JSON-RPC chain over the open socket (logging, JSON-RPC 2.0, hooks, socket);
    // null while no socket is open.
    std::shared_ptr<JSONRPCHandler> rpcHandler() const { return m_rpcHandler.value(); }
    Core::Publisher<std::shared_ptr<JSONRPCHandler>> rpcHandlerPublisher() const { return m_rpcHandler.publisher(); }
    // What rpcHandlerPublisher() gives a new subscriber first (while a new chain is
    // being published, that chain rather than rpcHandler()).
    std::shared_ptr<JSONRPCHandler> offeredRPCHandler() const { return m_rpcHandler.latest(); }
    // A handler whose every call takes the chain present at the call, or the next one
    // installed, waiting at most timeoutSeconds for it.
    std::shared_ptr<JSONRPCHandler> rpcHandler(double timeoutSeconds) const;

    // Main thread. Starts a connection attempt when there is no socket.
    void connectIfNeeded();
    // Main thread. Closes the socket (close code 1000) and drops it and its chain.
    // Pending retries are not withdrawn.
    void disconnect();

    // Through rpcHandler(30 seconds).
    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params, QString expectedResultType) override;

    // wss://<address>:8765 with an empty path, for an address that is an IPv4 address in
    // dotted-decimal form or an IPv6 address in one of its standard text forms without a
    // zone id (written in brackets, in its shortest lower-case form); nothing otherwise.
    static std::optional<QUrl> connectionURL(const QString& address);

private:
    NodraSession(SerialNumber identifier, Configuration configuration);

    void follow(Core::Publisher<std::optional<Storage::Nodra>> nodraRecord);
    void addressChanged(const std::optional<QString>& previous);
    void attemptNodraConnection();
    void installRPCHandler();

    static void webSocketOpened(const std::weak_ptr<NodraSession>& session, const std::weak_ptr<WebSocket>& socket,
                                const Configuration::OpenedCallback& openedHook, const SerialNumber& identifier);
    static void webSocketClosed(const std::weak_ptr<NodraSession>& session, const std::weak_ptr<WebSocket>& socket,
                                const Configuration::ClosedCallback& closedHook, const SerialNumber& identifier,
                                std::exception_ptr error);

    const Configuration m_configuration;
    const SerialNumber m_nodraIdentifier;
    RetryAdvisor m_reconnectAdvisor;
    Core::Subscription m_nodraSubscription;
    Core::Published<bool> m_isConnected { false };
    Core::Published<std::optional<QString>> m_nodraAddress { std::nullopt };
    Core::Subscription m_webSocketConnectedSubscription;
    std::shared_ptr<WebSocket> m_webSocket;
    Core::Published<std::shared_ptr<JSONRPCHandler>> m_rpcHandler { nullptr };
};
