#pragma once

#include "Core/AnyHashable.h"
#include "Core/Clock.h"
#include "Storage/AccountStorage/Snapshot.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace Storage {
class AccountStorage;
}

namespace Storage::AccountStorageTypes {

// A short-lived, optimistic edit of the account model: its modifier edits each
// fresh copy of the merged state until the overlay lapses (at its expiration),
// is canceled, or is replaced by an overlay with an equal key. Overlays are
// equal, and hash, by their key alone; keys of different types never match.
// Main thread only, like the model.
class Overlay {
public:
    using Modifier = std::function<void(Snapshot& snapshot, Overlay& overlay)>;

    Overlay(Core::AnyHashable key, QDateTime expiration, Modifier modifier);
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // An expiration that is never reached: the overlay lasts until it is canceled.
    static QDateTime distantFuture();

    const Core::AnyHashable& key() const { return m_key; }
    const QDateTime& expiration() const { return m_expiration; }
    const Modifier& modifier() const { return m_modifier; }

    // The account storage the overlay is attached to; empty before it is added and
    // again once it was replaced, canceled or found lapsed.
    std::shared_ptr<AccountStorage> accountStorage() const { return m_accountStorage.lock(); }
    bool isLinked() const { return !m_accountStorage.expired(); }

    // From the expiration instant on.
    bool isExpired(const Core::Clock& clock) const;
    bool isExpired() const;

    // When linked: unlinks, removes every overlay with this key from the account
    // storage and re-applies the overlays there. Otherwise nothing (a replaced
    // overlay can no longer remove its successor).
    void cancel();

    friend bool operator==(const Overlay& a, const Overlay& b) { return a.m_key == b.m_key; }

private:
    friend class Storage::AccountStorage;

    Modifier m_modifier;
    std::weak_ptr<AccountStorage> m_accountStorage;
    Core::AnyHashable m_key;
    QDateTime m_expiration;
};

inline size_t qHash(const Overlay& overlay, size_t seed = 0) noexcept
{
    return Core::qHash(overlay.key(), seed);
}

} // namespace Storage::AccountStorageTypes
