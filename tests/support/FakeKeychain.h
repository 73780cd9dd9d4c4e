/*
 * Each of the four overridden operations locks one mutex, counts the call, and then returns the
 * injected status for that operation, if one is set, before it touches the stored items. So a
 * failed call still counts and leaves the items unchanged. Items are keyed by the pair of kind and
 * account. The test-side accessors (item, setItem, count, calls) take the same lock but never
 * count or fail, so a test can seed or inspect the store without changing what it measures.
 * ScopedKeychain holds one through a shared pointer while it is the standard keychain.
 */
#pragma once

// An in-memory keychain for tests, with fault injection: a status to report in place
// of an operation's own. ScopedKeychain puts one in place as the standard keychain
// for the length of a test. The secrets guard is on while one lives.

#include "SecretsGuard.h"
#include "Security/Keychain.h"

#include <QHash>
#include <QPair>

#include <array>
#include <mutex>
#include <optional>

namespace TestSupport {

class FakeKeychain : public Security::Keychain {
public:
    enum class Operation { add, copy, remove, update };

    Security::KeychainStatus add(const QString& kind, const QString& account,
                                 const QByteArray& data) override
    {
        std::lock_guard lock(m_mutex);
        // The count goes up before the failure check, so calls() includes calls answered with an
        // injected status.
        ++m_calls[index(Operation::add)];
        if (auto failure = m_failures[index(Operation::add)])
            return *failure;
        // A second add for the same kind and account is refused, not merged; replacing data goes
        // through update or setItem.
        if (m_items.contains({kind, account}))
            return duplicateItem;
        m_items.insert({kind, account}, data);
        return success;
    }

    Security::KeychainStatus update(const QString& kind, const QString& account,
                                    const QByteArray& data) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls[index(Operation::update)];
        if (auto failure = m_failures[index(Operation::update)])
            return *failure;
        const auto found = m_items.find({kind, account});
        // update only changes an existing item and never creates one, unlike setItem.
        if (found == m_items.end())
            return itemNotFound;
        *found = data;
        return success;
    }

    Security::KeychainStatus copy(const QString& kind, const QString& account,
                                  QByteArray& data) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls[index(Operation::copy)];
        if (auto failure = m_failures[index(Operation::copy)])
            return *failure;
        const auto found = m_items.constFind({kind, account});
        if (found == m_items.constEnd())
            return itemNotFound;
        // The caller's buffer is written only on success; on an injected failure or a missing item
        // it is left as it was.
        data = *found;
        return success;
    }

    Security::KeychainStatus remove(const QString& kind, const QString& account) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls[index(Operation::remove)];
        if (auto failure = m_failures[index(Operation::remove)])
            return *failure;
        // QHash::remove gives the number of entries removed, 0 or 1 for this key, so zero maps to
        // itemNotFound.
        return m_items.remove({kind, account}) ? success : itemNotFound;
    }

    // Every later call of `operation` reports `status` (none: behave normally again).
    void setFailure(Operation operation, std::optional<Security::KeychainStatus> status)
    {
        std::lock_guard lock(m_mutex);
        // Passing std::nullopt clears the injected status for that operation.
        m_failures[index(operation)] = status;
    }

    int calls(Operation operation) const
    {
        std::lock_guard lock(m_mutex);
        return m_calls[index(operation)];
    }

    std::optional<QByteArray> item(const QString& kind, const QString& account) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_items.constFind({kind, account});
        if (found == m_items.constEnd())
            return std::nullopt;
        return *found;
    }

    // Inserts or overwrites without counting a call or consulting injected failures.
    void setItem(const QString& kind, const QString& account, const QByteArray& data)
    {
        std::lock_guard lock(m_mutex);
        m_items.insert({kind, account}, data);
    }

    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    // The four enum values map to 0 through 3, the indexes into m_failures and m_calls; a new
    // Operation needs both arrays grown.
    static std::size_t index(Operation operation) { return static_cast<std::size_t>(operation); }

    SecretsGuard::Scope m_secretsGuard;
    // Mutable so that the const accessors can lock it too.
    mutable std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    std::array<std::optional<Security::KeychainStatus>, 4> m_failures;
    // The braces zero the counters; m_failures starts with every entry empty.
    std::array<int, 4> m_calls{};
};

// Installs a fresh FakeKeychain as the standard keychain; restores the previous one.
class ScopedKeychain {
public:
    // m_keychain is declared before m_previous, so it is built first and already exists when
    // setStandard installs it; setStandard's return value is kept as the keychain to restore.
    ScopedKeychain()
        : m_keychain(std::make_shared<FakeKeychain>()),
          m_previous(Security::Keychain::setStandard(m_keychain))
    {
    }
    ~ScopedKeychain() { Security::Keychain::setStandard(m_previous); }
    // Copying is deleted so that only one object ever puts the previous keychain back.
    ScopedKeychain(const ScopedKeychain&) = delete;
    ScopedKeychain& operator=(const ScopedKeychain&) = delete;

    FakeKeychain& operator*() const { return *m_keychain; }
    FakeKeychain* operator->() const { return m_keychain.get(); }

private:
    std::shared_ptr<FakeKeychain> m_keychain;
    std::shared_ptr<Security::Keychain> m_previous;
};

} // namespace TestSupport
