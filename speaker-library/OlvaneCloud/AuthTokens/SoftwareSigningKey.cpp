/*
 * Stores the raw private scalar bytes as the key's keychain item.
 */
#include "OlvaneCloud/AuthTokens/SoftwareSigningKey.h"

#include "OlvaneCloud/AuthTokens/KeychainItems.h"

void SoftwareSigningKey::storeInKeychain(const QString& account) const
{
    saveKeychainItem(m_key.rawRepresentation(), account);
}
