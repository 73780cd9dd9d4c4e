/*
 * Gives keychain statuses their texts and holds the process-wide standard keychain behind a mutex,
 * so a test can swap it while other threads read it.
 */
#include "Security/Keychain.h"

#include "Security/SecretServiceKeychain.h"

#include <mutex>

namespace Security {

namespace {

std::mutex standardMutex;

std::shared_ptr<Keychain>& standardSlot()
{
    // Built on the first call to standard or setStandard, and always under the mutex.
    static std::shared_ptr<Keychain> slot = std::make_shared<SecretServiceKeychain>();
    return slot;
}

} // namespace

std::optional<QString> Keychain::message(KeychainStatus status)
{
    switch (status) {
    case success:
        return QStringLiteral("No error.");
    case notAvailable:
        return QStringLiteral("No keychain is available.");
    case duplicateItem:
        return QStringLiteral("The specified item already exists in the keychain.");
    case itemNotFound:
        return QStringLiteral("The specified item could not be found in the keychain.");
    case interactionNotAllowed:
        return QStringLiteral("The keychain is locked and user interaction is not allowed.");
    case internalFailure:
        return QStringLiteral("An internal error occurred in the keychain.");
    // Any status other than the six listed gives none.
    default:
        return std::nullopt;
    }
}

std::shared_ptr<Keychain> Keychain::standard()
{
    std::lock_guard lock(standardMutex);
    // Returns a copy of the pointer, so a caller keeps its keychain alive even after setStandard
    // replaces it.
    return standardSlot();
}

std::shared_ptr<Keychain> Keychain::setStandard(std::shared_ptr<Keychain> keychain)
{
    std::lock_guard lock(standardMutex);
    // After the swap the argument holds the previous keychain, which is then returned.
    std::swap(standardSlot(), keychain);
    return keychain;
}

} // namespace Security
