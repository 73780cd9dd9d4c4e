/*
 * Mints the device's signed auth tokens and manages its key's keychain item. Each token is a
 * compact JWT: the base64url header and payload joined by a dot, then a dot and the base64url
 * ES256 signature over that text. The ids are set once, by the loading constructor or by
 * confirm(); issueToken() and deleteKey() need them, and confirm() refuses when they are set.
 */
#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"

#include "Core/Clock.h"
#include "OlvaneCloud/AuthTokens/AuthTokenError.h"
#include "OlvaneCloud/AuthTokens/KeychainItems.h"
#include "Security/Base64URL.h"
#include "logging/LoggingManager.h"

#include <QUuid>

#include <nlohmann/json.hpp>

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.AuthTokenIssuer"));
    return instance;
}

// Fills each source left empty, so after construction m_sources always has a clock and an
// identifier maker.
AuthTokenIssuer::Sources withDefaults(AuthTokenIssuer::Sources sources)
{
    if (!sources.clock)
        sources.clock = std::make_shared<Core::SystemClock>();
    if (!sources.makeTokenIdentifier)
        sources.makeTokenIdentifier = [] {
            return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        };
    return sources;
}

// Whole seconds since 1970, rounded down (also before 1970).
qint64 secondsSinceEpoch(const QDateTime& time)
{
    const qint64 milliseconds = time.toMSecsSinceEpoch();
    // For -1500 ms this gives -((1500 + 999) / 1000) = -2, the floor, where plain integer division
    // would give -1.
    return milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
}

QString encodedPart(const nlohmann::ordered_json& object)
{
    // ordered_json keeps keys in insertion order, so the header dumps as alg then typ and the
    // payload as iss, sub, jti, iat, exp; dump() without an indent gives compact text.
    return Security::base64URLEncoded(QByteArray::fromStdString(object.dump()));
}

} // namespace

AuthTokenIssuer::AuthTokenIssuer(std::unique_ptr<SigningKey> signingKey, Sources sources)
    : m_signingKey(std::move(signingKey)), m_sources(withDefaults(std::move(sources)))
{
    Q_ASSERT(m_signingKey);
}

AuthTokenIssuer::AuthTokenIssuer(const QString& olvaneID, const QString& sessionID,
                                 Sources sources)
    : m_signingKey(loadSigningKey(keychainAccount(olvaneID, sessionID))),
      m_sources(withDefaults(std::move(sources)))
{
    // The key was read from the item for these ids, so this issuer starts out confirmed.
    m_olvaneID = olvaneID;
    m_sessionID = sessionID;
}

QString AuthTokenIssuer::issueToken() const
{
    if (!m_olvaneID || !m_sessionID)
        throw AuthTokenError(AuthTokenError::Case::internalError);

    // The expiry is taken first, so exp - iat is 300, or 299 when a second begins
    // in between.
    const QDateTime expiry = m_sources.clock->now().addSecs(tokenLifetime);
    const QString tokenIdentifier = m_sources.makeTokenIdentifier();
    const QDateTime issued = m_sources.clock->now();

    // The unconfirmed check above sits outside the try, so its internalError passes through
    // unchanged; any std::exception from dumping or signing is logged with its cause and becomes
    // signingError.
    try {
        const nlohmann::ordered_json header = {{"alg", "ES256"}, {"typ", "JWT"}};
        const nlohmann::ordered_json payload = {
            {"iss", m_sessionID->toStdString()},
            {"sub", m_olvaneID->toStdString()},
            {"jti", tokenIdentifier.toStdString()},
            {"iat", secondsSinceEpoch(issued)},
            {"exp", secondsSinceEpoch(expiry)},
        };
        const QString signingInput = encodedPart(header) + u'.' + encodedPart(payload);
        // The signature covers the UTF-8 bytes of the header and payload parts joined by the dot.
        const QByteArray signature = m_signingKey->signature(signingInput.toUtf8());
        return signingInput + u'.' + Security::base64URLEncoded(signature);
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), QStringLiteral("Encountered an error while signing auth token: ")
                                 + Core::describe(error));
        throw AuthTokenError(AuthTokenError::Case::signingError);
    }
}

void AuthTokenIssuer::deleteKey() const
{
    if (!m_olvaneID || !m_sessionID)
        throw AuthTokenError(AuthTokenError::Case::internalError);
    deleteKeychainItem(keychainAccount(*m_olvaneID, *m_sessionID));
}

void AuthTokenIssuer::confirm(const QString& olvaneID, const QString& sessionID)
{
    if (m_olvaneID || m_sessionID)
        throw AuthTokenError(AuthTokenError::Case::issuerAlreadyConfirmed);
    // The key is stored before the ids are set, so a KeychainError, such as an item that already
    // exists, leaves the issuer unconfirmed and confirm() can be called again.
    m_signingKey->storeInKeychain(keychainAccount(olvaneID, sessionID));
    m_olvaneID = olvaneID;
    m_sessionID = sessionID;
}
