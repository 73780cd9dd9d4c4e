/*
 * Keeps one room's link to its primary speaker. A RoomPrimaryWatcher decides the primary, and each
 * decision reaches setPrimaryIdentifier, which swaps the speaker session taken from the vendor and
 * follows that session's connected state. Calls are answered by a fresh TimeoutRPCHandler whose
 * handler publisher follows only the current session's non-null handlers, so a call waits for the
 * primary's handler and is then forwarded to it. The constructor is private, so every room session
 * is owned by a shared_ptr, which the weak reference in rpcHandler relies on.
 */
#include "Session/Room/RoomSession.h"

#include "Core/Constants.h"
#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Nodra/TimeoutRPCHandler.h"
#include "Storage/AccountStorage.h"
#include "logging/LoggingManager.h"

using namespace Qt::StringLiterals;

std::shared_ptr<RoomSession> RoomSession::create(std::shared_ptr<Storage::AccountStorage> accountStorage,
                                                 Storage::Room::Identifier roomIdentifier,
                                                 std::shared_ptr<NodraSessionVendor> nodraSessionVendor)
{
    // new rather than make_shared, because make_shared cannot reach the private constructor.
    return std::shared_ptr<RoomSession>(
        new RoomSession(std::move(accountStorage), std::move(roomIdentifier), std::move(nodraSessionVendor)));
}

RoomSession::RoomSession(std::shared_ptr<Storage::AccountStorage> accountStorage,
                         Storage::Room::Identifier roomIdentifier,
                         std::shared_ptr<NodraSessionVendor> nodraSessionVendor)
    : m_accountStorage(std::move(accountStorage)),
      m_roomIdentifier(std::move(roomIdentifier)),
      m_nodraSessionVendor(nodraSessionVendor ? std::move(nodraSessionVendor)
                                              : std::make_shared<NodraSessionVendor>(m_accountStorage))
{
    m_roomAddressWatcher = std::make_unique<RoomPrimaryWatcher>(m_accountStorage, m_roomIdentifier);
    // Delivers "none" at once, which changes nothing; the subscription ends with
    // this session.
    m_addressSubscription = m_roomAddressWatcher->primaryIdentifierPublisher().sink(
        [this](const std::optional<SerialNumber>& primary) { setPrimaryIdentifier(primary); });
}

RoomSession::~RoomSession() = default;

void RoomSession::setPrimaryIdentifier(std::optional<SerialNumber> primaryIdentifier)
{
    const std::optional<SerialNumber> old = std::exchange(m_primaryIdentifier, std::move(primaryIdentifier));
    // The watcher publishes every decided value, repeats included; a repeat returns here without
    // touching the session or the connected state.
    if (old == m_primaryIdentifier)
        return;
    NLOG_AT(logger(), Logging::Level::debug, "primaryIdentifier",
            u"Primary: "_s + (m_primaryIdentifier ? m_primaryIdentifier->rawValue() : u"nil"_s));
    // Cancelled first so the old session's updates can no longer write m_isConnected. With A
    // connected and B chosen, isConnected goes true, then false, then B's current state.
    m_nodraSessionConnectedSubscription.cancel();
    m_isConnected = false;
    if (!m_primaryIdentifier) {
        // A null session makes the handler chain in rpcHandler switch to an empty publisher, so
        // waiting calls take nothing from the former primary.
        m_nodraSession = nullptr;
        return;
    }
    std::shared_ptr<NodraSession> session = m_nodraSessionVendor->session(*m_primaryIdentifier);
    // Published before subscribing, so a listener to the session publisher sees the new session
    // while isConnected is still false.
    m_nodraSession = session;
    // The session's current state arrives at once.
    m_nodraSessionConnectedSubscription =
        session->isConnectedPublisher().sink([this](bool isConnected) { m_isConnected = isConnected; });
}

// Nothing is cached: every call builds its own chain and handler, each with its own clocks.
std::shared_ptr<JSONRPCHandler> RoomSession::rpcHandler(double timeoutSeconds) const
{
    using HandlerPublisher = Core::Publisher<std::shared_ptr<JSONRPCHandler>>;
    // switchToLatest drops the previous session's handler stream on every session change. The
    // filter skips null handlers, so a call keeps waiting instead of taking one.
    const HandlerPublisher handlers =
        m_nodraSession.publisher()
            .map([](const std::shared_ptr<NodraSession>& session) {
                if (!session)
                    return HandlerPublisher(); // no primary: nothing to take
                return session->rpcHandlerPublisher().filter(
                    [](const std::shared_ptr<JSONRPCHandler>& handler) { return handler != nullptr; });
            })
            .switchToLatest();
    // What that chain offers at once: the newest session's newest handler. A room
    // session that is gone says nothing, and the call subscribes.
    TimeoutRPCHandler::OfferedHandler offered = [weakSelf = weak_from_this()]() -> std::shared_ptr<JSONRPCHandler> {
        const auto self = std::static_pointer_cast<const RoomSession>(weakSelf.lock());
        if (!self)
            return nullptr;
        const std::shared_ptr<NodraSession> session = self->m_nodraSession.latest();
        return session ? session->offeredRPCHandler() : nullptr;
    };
    // No sleep given: both waits run on the main thread's timers.
    return std::make_shared<TimeoutRPCHandler>(handlers, timeoutSeconds, std::nullopt, std::move(offered));
}

QCoro::Task<JSON::Value> RoomSession::callJSON(QString method, JSON::Value params, QString expectedResultType)
{
    // With callTimeout of 30, a call waits up to 30 seconds for the primary's handler and up to 30
    // more for the answer, so it can take about 60 seconds before failing.
    const std::shared_ptr<JSONRPCHandler> handler = rpcHandler(callTimeout);
    co_return co_await handler->callJSON(std::move(method), std::move(params), std::move(expectedResultType));
}

const Logging::Logger& RoomSession::logger()
{
    // Made once, on first use; the name is the application prefix followed by
    // ".NodraTower.RoomSession".
    static const Logging::Logger logger = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.RoomSession"));
    return logger;
}
