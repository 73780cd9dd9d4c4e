#pragma once

// The keychain over the desktop's secret service (libsecret's synchronous calls).
// Items live in the default collection under a schema of our own with the
// attributes application, kind and account. It never prompts: a locked collection
// gives interactionNotAllowed, a missing service or collection notAvailable. There
// is no fallback store.

#include "Security/Keychain.h"

#include <mutex>

namespace Security {

class SecretServiceKeychain final : public Keychain {
public:
    KeychainStatus add(const QString& kind, const QString& account,
                       const QByteArray& data) override;
    KeychainStatus update(const QString& kind, const QString& account,
                          const QByteArray& data) override;
    KeychainStatus copy(const QString& kind, const QString& account, QByteArray& data) override;
    KeychainStatus remove(const QString& kind, const QString& account) override;

    // Name of the schema the items carry (attribute "xdg:schema").
    static const char* schemaName();

private:
    // The secret service is a shared singleton of libsecret; calls are serialised so
    // that "look, then add" cannot interleave within this process.
    std::mutex m_mutex;
};

} // namespace Security
