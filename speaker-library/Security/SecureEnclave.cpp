/*
 * Keeps the process-wide enclave in a slot guarded by a mutex. The slot starts with an enclave
 * that reports itself unavailable and throws CryptoError from both key calls. setStandard() swaps
 * another enclave in and hands back the one it held.
 */
#include "Security/SecureEnclave.h"

#include "Security/CryptoError.h"

#include <mutex>

namespace Security {

namespace {

// What this computer has: no enclave at all.
class UnavailableSecureEnclave final : public SecureEnclave {
public:
    bool isAvailable() const override { return false; }
    std::unique_ptr<Key> createKey() override { throw unavailable(); }
    std::unique_ptr<Key> importKey(const QByteArray&) override { throw unavailable(); }

private:
    static CryptoError unavailable()
    {
        return CryptoError(CryptoError::Case::underlyingFailure,
                           QStringLiteral("no secure enclave on this computer"));
    }
};

std::mutex standardMutex;

std::shared_ptr<SecureEnclave>& standardSlot()
{
    // Built on first use and never destroyed before exit, so standard() can hand out copies at any
    // time.
    static std::shared_ptr<SecureEnclave> slot = std::make_shared<UnavailableSecureEnclave>();
    return slot;
}

} // namespace

std::shared_ptr<SecureEnclave> SecureEnclave::standard()
{
    std::lock_guard lock(standardMutex);
    return standardSlot();
}

std::shared_ptr<SecureEnclave> SecureEnclave::setStandard(std::shared_ptr<SecureEnclave> enclave)
{
    std::lock_guard lock(standardMutex);
    // The argument takes the old value, so the caller gets back exactly what was replaced and can
    // put it back later.
    std::swap(standardSlot(), enclave);
    return enclave;
}

} // namespace Security
