#pragma once

// The cloud token set of an account of the older kind, kept in one keychain item
// per account. The keychain is read once, when the object is made; from then on
// reads come from a cache, and every change of the cached set is written through
// to the keychain before the write returns. Safe from any thread: the cache lives
// on a serial queue labelled "KeychainTokenStorage.<account>". Keychain failures
// are logged, never reported to the caller.

#include "OlvaneCloud/AccessTokens/OlvaneCloudTokenStorage.h"
#include "Security/Keychain.h"

#include <QString>

#include <memory>
#include <optional>

namespace Core {
class SerialQueue;
}

class KeychainTokenStorage : public OlvaneCloudTokenStorage {
public:
    // The item kind under which token sets are kept.
    static constexpr const char* keychainKind = "cloud-token-set";

    // account: the account identifier's text (or, for the legacy store, the user's
    // cloud identifier). Reads the item at once.
    explicit KeychainTokenStorage(QString account);
    ~KeychainTokenStorage() override;
    KeychainTokenStorage(const KeychainTokenStorage&) = delete;
    KeychainTokenStorage& operator=(const KeychainTokenStorage&) = delete;

    const QString& account() const { return m_account; }
    QString queueLabel() const;

    std::optional<OlvaneCloud::Types::Tokens> tokens() const override;
    // A set equal to the cached one touches nothing; any other value replaces the
    // item in place (none removes it).
    void setTokens(const std::optional<OlvaneCloud::Types::Tokens>& tokens) override;

    // What the keychain holds for the account right now, read past any cache; the
    // keychain's status when nothing readable is there (itemNotFound for data that
    // is not a token set).
    static Security::KeychainStatus readStoredTokens(const QString& account,
                                                     std::optional<OlvaneCloud::Types::Tokens>& tokens);

private:
    void loadTokens();
    // Runs on the queue, after the cache changed.
    void storeTokens(const std::optional<OlvaneCloud::Types::Tokens>& tokens);
    void assignOnQueue(const std::optional<OlvaneCloud::Types::Tokens>& tokens);

    const QString m_account;
    std::unique_ptr<Core::SerialQueue> m_queue;
    std::optional<OlvaneCloud::Types::Tokens> m_queueTokens; // on the queue only
};
