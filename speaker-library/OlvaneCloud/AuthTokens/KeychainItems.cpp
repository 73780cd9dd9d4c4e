/*
 * Names, stores, reads and removes the device key's keychain item, and rebuilds a signing key from
 * it. Every item is kept under one fixed kind and an account derived from the two ids. Every
 * keychain status is checked, so only success returns normally.
 */
#include "OlvaneCloud/AuthTokens/KeychainItems.h"

#include "OlvaneCloud/AuthTokens/AuthTokenError.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "OlvaneCloud/AuthTokens/SecureEnclaveSigningKey.h"
#include "OlvaneCloud/AuthTokens/SoftwareSigningKey.h"
#include "Security/Base64URL.h"
#include "Security/Keychain.h"
#include "Security/SecureEnclave.h"

#include <QStringEncoder>

namespace {

const QString& kind()
{
    static const QString instance = QString::fromLatin1(deviceKeyKeychainKind);
    return instance;
}

void check(Security::KeychainStatus status)
{
    if (status != Security::Keychain::success)
        throw KeychainError(status);
}

} // namespace

QString keychainAccount(const QString& olvaneID, const QString& sessionID)
{
    // The same ids always give the same account, which is how the loading constructor finds the
    // item that confirm() wrote.
    const QString text = QStringLiteral("{\"olvaneID\":\"") + olvaneID
        + QStringLiteral("\",\"sessionID\":\"") + sessionID + QStringLiteral("\"}");
    // A text with unpaired surrogates has no UTF-8 form.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        throw AuthTokenError(AuthTokenError::Case::identifierSerializationError);
    return Security::base64URLEncoded(bytes);
}

std::unique_ptr<SigningKey> loadSigningKey(const QString& account)
{
    const auto enclave = Security::SecureEnclave::standard();
    // The enclave is asked again at load time. When it is available, the item's bytes are read as
    // an enclave handle; otherwise they are read as a raw private scalar.
    if (enclave->isAvailable())
        return std::make_unique<SecureEnclaveSigningKey>(
            enclave->importKey(loadKeychainItem(account)));
    return std::make_unique<SoftwareSigningKey>(
        Security::P256SigningKey::fromRawRepresentation(loadKeychainItem(account)));
}

void saveKeychainItem(const QByteArray& data, const QString& account)
{
    check(Security::Keychain::standard()->add(kind(), account, data));
}

QByteArray loadKeychainItem(const QString& account)
{
    QByteArray data;
    check(Security::Keychain::standard()->copy(kind(), account, data));
    return data;
}

void deleteKeychainItem(const QString& account)
{
    check(Security::Keychain::standard()->remove(kind(), account));
}
