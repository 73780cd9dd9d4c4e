/*
 * Builds overlays, tells when one has lapsed, and lets a linked overlay withdraw itself from its
 * account storage.
 */
#include "Storage/AccountStorage/Overlay.h"

#include "Storage/AccountStorage.h"

namespace Storage::AccountStorageTypes {

Overlay::Overlay(Core::AnyHashable key, QDateTime expiration, Modifier modifier)
    : m_modifier(std::move(modifier))
    , m_key(std::move(key))
    , m_expiration(std::move(expiration))
{
}

QDateTime Overlay::distantFuture()
{
    static const QDateTime farAway(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
    return farAway;
}

bool Overlay::isExpired(const Core::Clock& clock) const
{
    // An overlay counts as lapsed at the expiration instant itself, which matches the model: it
    // applies an overlay only while now is before the expiration.
    return !(clock.now() < m_expiration);
}

bool Overlay::isExpired() const
{
    return isExpired(Core::SystemClock());
}

void Overlay::cancel()
{
    std::shared_ptr<AccountStorage> storage = m_accountStorage.lock();
    if (!storage)
        return;
    // The overlay is unlinked first, so a second cancel returns at once.
    m_accountStorage.reset();
    storage->removeOverlays(m_key);
    storage->applyOverlays();
}

} // namespace Storage::AccountStorageTypes
