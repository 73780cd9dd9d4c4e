#pragma once

// The keychain seam: generic items of secret bytes kept by the desktop's secret
// store, named by the kind of thing they hold and an account. Calls are synchronous,
// safe from any thread, and report a status (0 for success) in place of throwing.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace Security {

using KeychainStatus = std::int32_t;

class Keychain {
public:
    // The statuses every implementation reports; the numbers are the classic keychain
    // codes, so they mean the same in log lines and error values everywhere.
    static constexpr KeychainStatus success = 0;
    static constexpr KeychainStatus notAvailable = -25291;          // no secret store reachable
    static constexpr KeychainStatus duplicateItem = -25299;         // add: the item exists
    static constexpr KeychainStatus itemNotFound = -25300;          // copy, remove: no such item
    static constexpr KeychainStatus interactionNotAllowed = -25308; // the store is locked
    static constexpr KeychainStatus internalFailure = -26276;       // any other failure

    virtual ~Keychain() = default;

    // Adds a new item. Never overwrites: an existing item gives duplicateItem.
    virtual KeychainStatus add(const QString& kind, const QString& account,
                               const QByteArray& data) = 0;
    // Replaces the bytes of an existing item in one step, so there is no moment in
    // which the item is missing; a missing item gives itemNotFound.
    virtual KeychainStatus update(const QString& kind, const QString& account,
                                  const QByteArray& data) = 0;
    // Reads an item's bytes into `data`.
    virtual KeychainStatus copy(const QString& kind, const QString& account,
                                QByteArray& data) = 0;
    // Removes an item; a missing item gives itemNotFound.
    virtual KeychainStatus remove(const QString& kind, const QString& account) = 0;

    // The text for a status this layer knows, else none.
    static std::optional<QString> message(KeychainStatus status);

    // The keychain the application uses: the desktop's secret service unless a test
    // put another one in place.
    static std::shared_ptr<Keychain> standard();
    // Replaces the standard keychain (tests); returns the one it replaced.
    static std::shared_ptr<Keychain> setStandard(std::shared_ptr<Keychain> keychain);
};

} // namespace Security
