#pragma once

#include "Storage/Room.h"

#include <QHash>

#include <memory>
#include <mutex>

class NodraSessionVendor;
class RoomSession;

namespace Storage {
class AccountStorage;
}

// Hands out one shared room session per room identifier, made on first request and
// kept as long as the vendor lives. Every room session uses the vendor's speaker
// session vendor. Any thread.
class RoomSessionVendor {
public:
    // Without a speaker session vendor, a private one with the default configuration.
    RoomSessionVendor(std::shared_ptr<Storage::AccountStorage> accountStorage,
                      std::shared_ptr<NodraSessionVendor> nodraSessionVendor = nullptr);
    ~RoomSessionVendor();
    RoomSessionVendor(const RoomSessionVendor&) = delete;
    RoomSessionVendor& operator=(const RoomSessionVendor&) = delete;

    const std::shared_ptr<NodraSessionVendor>& nodraSessionVendor() const { return m_nodraSessionVendor; }

    // The room's shared session; also for a room the model does not hold (it gets a
    // primary once the room appears). May block while another thread makes one.
    std::shared_ptr<RoomSession> session(const Storage::Room::Identifier& roomIdentifier);

private:
    std::shared_ptr<Storage::AccountStorage> m_accountStorage;
    std::shared_ptr<NodraSessionVendor> m_nodraSessionVendor;
    std::mutex m_sessionsMutex;
    QHash<Storage::Room::Identifier, std::shared_ptr<RoomSession>> m_sessions;
};
