#pragma once

// The device key's keychain item: its account name and the three calls on it.
// Each call turns a status other than success into a KeychainError.

#include <QByteArray>
#include <QString>

#include <memory>

class SigningKey;

// The item kind under which device keys are kept.
inline constexpr const char* deviceKeyKeychainKind = "device-signing-key";

// Base64url (no padding) of {"olvaneID":"<olvaneID>","sessionID":"<sessionID>"},
// the ids inserted as they are. Throws AuthTokenError (identifierSerializationError)
// when the text has no UTF-8 form.
QString keychainAccount(const QString& olvaneID, const QString& sessionID);

// The stored key of `account`: an enclave key when the enclave is available now,
// else a software key. Throws KeychainError, or the key error when the bytes do not
// fit.
std::unique_ptr<SigningKey> loadSigningKey(const QString& account);

// Adds the item; an existing one is never overwritten (duplicate-item status).
void saveKeychainItem(const QByteArray& data, const QString& account);
QByteArray loadKeychainItem(const QString& account);
// Removes the item; a missing one is an error (item-not-found status).
void deleteKeychainItem(const QString& account);
