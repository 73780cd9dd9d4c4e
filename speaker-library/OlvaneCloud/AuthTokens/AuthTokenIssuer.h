#pragma once

// An account's device signing key, bound to the account's cloud user id and session
// id. It is kept in the keychain from its confirmation until sign-out, and mints
// short-lived ES256 auth tokens that the cloud trades for access tokens.
// Shared by reference; confirm() runs before the issuer is handed on, so the ids
// are not guarded.

#include "OlvaneCloud/AuthTokens/SigningKey.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Core {
class Clock;
}

class AuthTokenIssuer {
public:
    // How long an auth token is valid, in seconds.
    static constexpr qint64 tokenLifetime = 300;

    // Where the time and the token identifiers ("jti") come from; tests set both.
    struct Sources {
        std::shared_ptr<const Core::Clock> clock;            // default: the system clock
        std::function<QString()> makeTokenIdentifier;       // default: a random UUID, upper case
    };

    // An unconfirmed issuer around a new key.
    explicit AuthTokenIssuer(std::unique_ptr<SigningKey> signingKey, Sources sources = {});
    // A confirmed issuer whose key is read back from the keychain. Throws
    // AuthTokenError, KeychainError or the key error.
    AuthTokenIssuer(const QString& olvaneID, const QString& sessionID, Sources sources = {});

    AuthTokenIssuer(const AuthTokenIssuer&) = delete;
    AuthTokenIssuer& operator=(const AuthTokenIssuer&) = delete;

    const std::optional<QString>& olvaneID() const { return m_olvaneID; }
    const std::optional<QString>& sessionID() const { return m_sessionID; }
    const SigningKey& signingKey() const { return *m_signingKey; }

    // A new auth token: a compact JWT signed with ES256, valid for 300 seconds.
    // Throws AuthTokenError: internalError when unconfirmed (not logged), signingError
    // when encoding or signing failed (the cause is logged).
    QString issueToken() const;

    // Removes the key's keychain item; the issuer can still sign until dropped.
    // Throws AuthTokenError (internalError when unconfirmed) or KeychainError.
    void deleteKey() const;

    // Stores the key in a new keychain item for the ids, then binds the issuer to
    // them. Throws AuthTokenError (issuerAlreadyConfirmed) or KeychainError; on failure
    // the issuer stays unconfirmed.
    void confirm(const QString& olvaneID, const QString& sessionID);

private:
    std::optional<QString> m_olvaneID;
    std::optional<QString> m_sessionID;
    std::unique_ptr<SigningKey> m_signingKey;
    Sources m_sources;
};
