#pragma once

#include "Core/Published.h"
#include "Core/Publisher.h"
#include "Core/Subscription.h"
#include "JSON-RPC/JSONRPCHandler.h"
#include "Session/Room/RoomPrimaryWatcher.h"
#include "Storage/Nodra.h"
#include "Storage/Room.h"
#include "logging/Logger.h"

#include <memory>
#include <optional>

class NodraSession;
class NodraSessionVendor;

namespace Storage {
class AccountStorage;
}

// The connection of one room: the speaker session of the room's current primary
// speaker. It publishes whether that session is connected, and its calls go to the
// primary, waiting for one to be chosen and connected. Every change of primary
// passes through isConnected false, then takes the new session's state. Changes
// run on the main thread; made on any thread (it needs no speaker session then).
class RoomSession final : public JSONRPCHandler {
public:
    using SerialNumber = Storage::Nodra::SerialNumber;

    static constexpr double callTimeout = 30.0;

    // Without a vendor the room session makes a private one with the default
    // configuration, whose sessions it shares with nobody.
    static std::shared_ptr<RoomSession> create(std::shared_ptr<Storage::AccountStorage> accountStorage,
                                               Storage::Room::Identifier roomIdentifier,
                                               std::shared_ptr<NodraSessionVendor> nodraSessionVendor = nullptr);
    ~RoomSession() override;

    const Storage::Room::Identifier& roomIdentifier() const { return m_roomIdentifier; }
    const std::shared_ptr<NodraSessionVendor>& nodraSessionVendor() const { return m_nodraSessionVendor; }

    // False while there is no primary.
    bool isConnected() const { return m_isConnected.value(); }
    Core::Publisher<bool> isConnectedPublisher() const { return m_isConnected.publisher(); }

    std::optional<SerialNumber> primaryIdentifier() const { return m_primaryIdentifier; }
    // The current primary's session; null while there is none.
    std::shared_ptr<NodraSession> nodraSession() const { return m_nodraSession.value(); }
    Core::Publisher<std::shared_ptr<NodraSession>> nodraSessionPublisher() const { return m_nodraSession.publisher(); }

    // A handler whose every call waits at most timeoutSeconds for the handler of the
    // room's primary and is forwarded to it. A waiting call follows the current
    // primary only: once the primary changes, a former one's handler is never taken.
    std::shared_ptr<JSONRPCHandler> rpcHandler(double timeoutSeconds) const;

    // Through rpcHandler(30 seconds).
    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params, QString expectedResultType) override;

    // The logger of every room session, made on first use.
    static const Logging::Logger& logger();

private:
    RoomSession(std::shared_ptr<Storage::AccountStorage> accountStorage, Storage::Room::Identifier roomIdentifier,
                std::shared_ptr<NodraSessionVendor> nodraSessionVendor);

    void setPrimaryIdentifier(std::optional<SerialNumber> primaryIdentifier);

    Core::Published<bool> m_isConnected { false };
    std::shared_ptr<Storage::AccountStorage> m_accountStorage;
    Storage::Room::Identifier m_roomIdentifier;
    std::shared_ptr<NodraSessionVendor> m_nodraSessionVendor;
    std::optional<SerialNumber> m_primaryIdentifier;
    Core::Published<std::shared_ptr<NodraSession>> m_nodraSession { nullptr };
    // After what their handlers touch, so that they end first.
    Core::Subscription m_nodraSessionConnectedSubscription;
    std::unique_ptr<RoomPrimaryWatcher> m_roomAddressWatcher;
    Core::Subscription m_addressSubscription;
};
