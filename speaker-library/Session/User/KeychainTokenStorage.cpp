/*
 * Caches one account's cloud token set and writes each change through to a keychain item of kind
 * keychainKind, keyed by the account text. The constructor reads the item once in loadTokens,
 * which hands the result to setTokens. tokens and setTokens both run synchronously on the
 * account's serial queue, and assignOnQueue calls storeTokens only when the cached value really
 * changed. readStoredTokens skips the cache for callers that need the keychain's current content.
 */
#include "Session/User/KeychainTokenStorage.h"

#include "Core/SerialQueue.h"
#include "JSON/Coding.h"
#include "logging/LoggingManager.h"

using OlvaneCloud::Types::Tokens;
using Security::Keychain;
using Security::KeychainStatus;

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.KeychainTokenStorage"));
    return instance;
}

QString kind()
{
    return QString::fromLatin1(KeychainTokenStorage::keychainKind);
}

// A status line: debug when the call did what was asked, error when it did not.
void logStatus(const char* function, const QString& call, KeychainStatus status, bool fine)
{
    NLOG_AT(logger(), fine ? Logging::Level::debug : Logging::Level::error, function,
            call + QStringLiteral(" returned %1").arg(status));
}

} // namespace

KeychainTokenStorage::KeychainTokenStorage(QString account)
    : m_account(std::move(account)),
      m_queue(std::make_unique<Core::SerialQueue>(queueLabel()))
{
    loadTokens();
}

KeychainTokenStorage::~KeychainTokenStorage() = default;

QString KeychainTokenStorage::queueLabel() const
{
    return QStringLiteral("KeychainTokenStorage.") + m_account;
}

std::optional<Tokens> KeychainTokenStorage::tokens() const
{
    // The read runs on the queue, so it never overlaps an assignment made from another thread.
    return m_queue->sync([this] { return m_queueTokens; });
}

void KeychainTokenStorage::setTokens(const std::optional<Tokens>& tokens)
{
    m_queue->sync([&] { assignOnQueue(tokens); });
}

void KeychainTokenStorage::assignOnQueue(const std::optional<Tokens>& tokens)
{
    // The cache is swapped first and then compared with the old value. Setting an equal set, or
    // none twice, therefore makes no keychain call.
    const std::optional<Tokens> previous = std::exchange(m_queueTokens, tokens);
    if (previous != tokens)
        storeTokens(tokens);
}

KeychainStatus KeychainTokenStorage::readStoredTokens(const QString& account,
                                                      std::optional<Tokens>& tokens)
{
    tokens.reset();
    QByteArray data;
    const KeychainStatus status = Keychain::standard()->copy(kind(), account, data);
    if (status != Keychain::success)
        return status;
    try {
        tokens = JSON::decode<Tokens>(data);
    } catch (const std::exception&) {
        // Data that does not decode is reported as itemNotFound, so callers treat it the same as
        // having no item.
        return Keychain::itemNotFound;
    }
    return Keychain::success;
}

void KeychainTokenStorage::loadTokens()
{
    QByteArray data;
    // A missing item also ends here and is logged as an error. The cache then stays empty.
    const KeychainStatus status = Keychain::standard()->copy(kind(), m_account, data);
    if (status != Keychain::success) {
        NLOG_ERROR(logger(), QStringLiteral("Error retrieving tokens from keychain: %1").arg(status));
        return;
    }
    std::optional<Tokens> loaded;
    try {
        loaded = JSON::decode<Tokens>(data);
    } catch (const std::exception&) {
        // Not a token set: the cache stays empty and the item is left as it is.
    }
    // The cache starts empty. A decoded set differs from it, so storeTokens rewrites the same item
    // once. An undecodable item gives none, which equals the empty cache, so nothing is written
    // and the item is left alone.
    setTokens(loaded);
}

void KeychainTokenStorage::storeTokens(const std::optional<Tokens>& tokens)
{
    const std::shared_ptr<Keychain> keychain = Keychain::standard();
    if (!tokens) {
        const KeychainStatus status = keychain->remove(kind(), m_account);
        // itemNotFound counts as fine here, because removing an item that is not there leaves the
        // state that was asked for.
        logStatus("storeTokens(_:)", QStringLiteral("SecItemDelete"), status,
                  status == Keychain::success || status == Keychain::itemNotFound);
        return;
    }

    QByteArray data;
    try {
        data = JSON::encode(*tokens);
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), QStringLiteral("Error encoding tokens: ") + Core::typeNameOf(error));
        return;
    }

    // Replace in place, so a failed write never leaves the account without its
    // refresh token; add only when there is nothing to replace.
    KeychainStatus status = keychain->update(kind(), m_account, data);
    logStatus("storeTokens(_:)", QStringLiteral("SecItemUpdate"), status,
              status == Keychain::success || status == Keychain::itemNotFound);
    // Every status other than itemNotFound ends here, whether it is success or failure. Only a
    // missing item goes on to an add.
    if (status != Keychain::itemNotFound)
        return;
    status = keychain->add(kind(), m_account, data);
    if (status == Keychain::duplicateItem) {
        // Added by someone else in between: replace that one.
        status = keychain->update(kind(), m_account, data);
        logStatus("storeTokens(_:)", QStringLiteral("SecItemUpdate"), status, status == Keychain::success);
        return;
    }
    logStatus("storeTokens(_:)", QStringLiteral("SecItemAdd"), status, status == Keychain::success);
}
