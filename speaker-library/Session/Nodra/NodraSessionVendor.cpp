/*
 * Keeps a mutex-guarded map from serial number to session. session() looks up or creates an entry
 * under the lock, and the bulk operations work on the copy that sessions() returns.
 */
#include "Session/Nodra/NodraSessionVendor.h"

NodraSessionVendor::NodraSessionVendor(std::shared_ptr<Storage::AccountStorage> accountStorage,
                                       NodraSession::Configuration configuration)
    : m_accountStorage(std::move(accountStorage)), m_configuration(std::move(configuration))
{
}

std::shared_ptr<NodraSession> NodraSessionVendor::session(const NodraSession::SerialNumber& serialNumber)
{
    std::lock_guard lock(m_sessionMutex);
    if (const auto found = m_sessions.constFind(serialNumber); found != m_sessions.cend())
        return *found;
    // Created while the lock is held, so two threads asking for the same new serial number get one
    // session.
    std::shared_ptr<NodraSession> session = NodraSession::create(m_accountStorage, serialNumber, m_configuration);
    m_sessions.insert(serialNumber, session);
    return session;
}

QHash<NodraSession::SerialNumber, std::shared_ptr<NodraSession>> NodraSessionVendor::sessions() const
{
    std::lock_guard lock(m_sessionMutex);
    // A copy, so callers can iterate and call into sessions without holding the lock.
    return m_sessions;
}

void NodraSessionVendor::closeAllSessions()
{
    // The snapshot is taken under the lock; the sessions are worked on outside it.
    for (const std::shared_ptr<NodraSession>& session : sessions())
        session->disconnect();
}

void NodraSessionVendor::reconnectAllSessions()
{
    for (const std::shared_ptr<NodraSession>& session : sessions())
        session->connectIfNeeded();
}
