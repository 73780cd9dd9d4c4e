#include "Session/Room/RoomSessionVendor.h"

#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Storage/AccountStorage.h"

RoomSessionVendor::RoomSessionVendor(std::shared_ptr<Storage::AccountStorage> accountStorage,
                                     std::shared_ptr<NodraSessionVendor> nodraSessionVendor)
    : m_accountStorage(std::move(accountStorage)),
      m_nodraSessionVendor(nodraSessionVendor ? std::move(nodraSessionVendor)
                                              : std::make_shared<NodraSessionVendor>(m_accountStorage))
{
}

RoomSessionVendor::~RoomSessionVendor() = default;

std::shared_ptr<RoomSession> RoomSessionVendor::session(const Storage::Room::Identifier& roomIdentifier)
{
    // A room session needs no speaker session while being made, so this lock and the
    // speaker vendor's are never held together.
    std::lock_guard lock(m_sessionsMutex);
    std::shared_ptr<RoomSession>& session = m_sessions[roomIdentifier];
    if (!session)
        session = RoomSession::create(m_accountStorage, roomIdentifier, m_nodraSessionVendor);
    return session;
}
