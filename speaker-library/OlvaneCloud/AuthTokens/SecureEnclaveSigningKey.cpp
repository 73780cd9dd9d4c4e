/*
 * Stores the enclave key's opaque handle bytes as the keychain item.
 */
#include "OlvaneCloud/AuthTokens/SecureEnclaveSigningKey.h"

#include "OlvaneCloud/AuthTokens/KeychainItems.h"

void SecureEnclaveSigningKey::storeInKeychain(const QString& account) const
{
    saveKeychainItem(m_key->dataRepresentation(), account);
}
