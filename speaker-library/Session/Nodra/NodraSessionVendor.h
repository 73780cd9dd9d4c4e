#pragma once

// Hands out one shared speaker session per serial number, so that everything that
// talks to one speaker (its views, the room whose primary it is) uses one
// connection. Sessions are made on first request, with the vendor's account model
// and configuration, and kept for the vendor's life; the vendor does not check that
// the model knows the serial number. Any thread may ask.

#include "Session/Nodra/NodraSession.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace Storage {
class AccountStorage;
}

class NodraSessionVendor {
public:
    NodraSessionVendor(std::shared_ptr<Storage::AccountStorage> accountStorage,
                       NodraSession::Configuration configuration = {});

    const std::shared_ptr<Storage::AccountStorage>& accountStorage() const { return m_accountStorage; }
    const NodraSession::Configuration& configuration() const { return m_configuration; }

    // The one session of the serial number; may wait while another thread makes one.
    std::shared_ptr<NodraSession> session(const NodraSession::SerialNumber& serialNumber);
    // The sessions made so far.
    QHash<NodraSession::SerialNumber, std::shared_ptr<NodraSession>> sessions() const;

    // Main thread. Disconnects every session made so far (close code 1000); they stay
    // in the vendor.
    void closeAllSessions();
    // Main thread. Starts a connection attempt for every session made so far that has
    // no socket.
    void reconnectAllSessions();

private:
    const std::shared_ptr<Storage::AccountStorage> m_accountStorage;
    const NodraSession::Configuration m_configuration;
    mutable std::mutex m_sessionMutex;
    QHash<NodraSession::SerialNumber, std::shared_ptr<NodraSession>> m_sessions;
};
