/*
 * Detects and performs the move of a stored account of format version 1 to an account built on a
 * cloud session. probe reads the account's "account.json" and hands out a migration only for a v1
 * file, carrying the recorded environment and a copy of the configuration. perform, allowed once,
 * reads the old token set, asks the cloud to exchange its refresh token for a session tied to a
 * provisional device key, confirms that key and creates the new user session. Only then does it
 * remove the old account's files and clear its stored tokens.
 */
#include "Session/User/UserSessionMigrationV1.h"

#include "Core/Error.h"
#include "OlvaneCloud/AccessTokens/AccessToken.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"
#include "OlvaneCloud/ServiceHandlers/Logging.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/KeychainTokenStorage.h"
#include "Session/User/UserSession.h"

#include <QDir>

using namespace Qt::StringLiterals;

// Each case gets a fixed key; a value outside the three cases falls back to the type name.
QString UserSessionMigrationV1::MigrationV1Error::description() const
{
    switch (m_case) {
    case Case::cannotPerformTwice:
        return u"MigrationV1Error.cannotPerformTwice"_s;
    case Case::missingRefreshToken:
        return u"MigrationV1Error.missingRefreshToken"_s;
    case Case::missingStorage:
        return u"MigrationV1Error.missingStorage"_s;
    }
    return typeName();
}

std::shared_ptr<UserSessionMigrationV1> UserSessionMigrationV1::probe(const QString& identifier,
                                                                      const UserSessionConfiguration& configuration)
{
    const auto directory = UserSession::storageDirectory(identifier, configuration.paths);
    if (!directory)
        return nullptr;
    // A configured storage location replaces the account folder, which is only the default.
    const QString storageURL = configuration.storageURL.resolve([&] { return *directory; });
    try {
        const AccountInfo info = AccountInfo::read(storageURL);
        // A file of the current format needs no migration; read and decode failures land in the
        // catch below.
        if (info.formatVersion != AccountInfo::FormatVersion::v1)
            return nullptr;
        return std::make_shared<UserSessionMigrationV1>(UserSessionIdentifier(identifier), info.environment,
                                                        configuration);
    } catch (const std::exception& error) {
        // Any std::exception from reading, such as a missing or undecodable file, means no
        // migration rather than an error.
        NLOG_DEBUG(UserSession::logger(), u"Error while inspecting session: "_s + Core::describe(error));
        return nullptr;
    }
}

UserSessionMigrationV1::UserSessionMigrationV1(UserSessionIdentifier identifier, UserSessionEnvironment environment,
                                               UserSessionConfiguration configuration)
    : m_identifier(std::move(identifier)), m_environment(environment), m_configuration(std::move(configuration))
{
}

QCoro::Task<std::shared_ptr<UserSession>> UserSessionMigrationV1::perform()
{
    // The flag is set before any work, so a second call throws even when the first one failed.
    if (m_hasStarted)
        throw MigrationV1Error(MigrationV1Error::Case::cannotPerformTwice);
    m_hasStarted = true;
    // Copies: the object may go while the cloud answers.
    const QString identifier = m_identifier.rawValue();
    const UserSessionEnvironment environment = m_environment;
    UserSessionConfiguration configuration = m_configuration;

    // Unless customised, tokens come from the keychain item named by the account identifier.
    const std::shared_ptr<OlvaneCloudTokenStorage> tokenStorage = configuration.tokenStorage.resolve(
        [&]() -> std::shared_ptr<OlvaneCloudTokenStorage> { return std::make_shared<KeychainTokenStorage>(identifier); });
    const auto tokens = tokenStorage->tokens();
    // An account with no stored token set has no refresh token to exchange, so it cannot be
    // migrated.
    if (!tokens)
        throw MigrationV1Error(MigrationV1Error::Case::missingRefreshToken);
    const auto directory = UserSession::storageDirectory(identifier, configuration.paths);
    if (!directory)
        throw MigrationV1Error(MigrationV1Error::Case::missingStorage);
    const QString oldStorageURL = configuration.storageURL.resolve([&] { return *directory; });

    // No bearer token: the refresh token is the credential.
    const auto cloudService = std::make_shared<OlvaneCloud::ServiceHandlers::Logging>(
        std::make_shared<OlvaneCloud::ServiceHandlers::HTTP>(UserSession::makeHTTPRequestHandler(configuration),
                                                             cloudEnvironment(environment), configuration.cloudServers),
        Logging::Level::info);
    // A fresh device key; only its public key is sent with the refresh token.
    ProvisionalAuthTokenIssuer provisional;
    const OlvaneCloud::Types::Session session =
        co_await cloudService->migrateAccountAuth(tokens->refreshToken, provisional.publicKey());
    const AccessToken accessToken(session.accessToken);
    // Confirms the key for the token's subject and the new session identifier, the pair create()
    // expects the device key to carry.
    provisional.confirm(accessToken.olvaneID().rawValue, session.sessionID);

    // The new account keeps the environment the old file recorded, whatever the configuration
    // chose.
    configuration.environment = Core::Customizable<UserSessionEnvironment>::value(environment);
    // Writes the new account's "account.json" under the cloud session's identifier and starts it;
    // a throw here leaves the old account and its tokens in place.
    const std::shared_ptr<UserSession> userSession = UserSession::create(session, configuration);

    // The old account goes only now that the new one stands. A storage location that
    // the configuration fixes is the new account's too, which has just written its
    // own "account.json" there.
    if (QDir::cleanPath(oldStorageURL) != QDir::cleanPath(userSession->storageURL())) {
        try {
            // Runs only when the paths still differ after cleaning, so "/a/acct/" against
            // "/a/acct" is one location and nothing is removed.
            AccountDirectory::remove(oldStorageURL);
        } catch (...) {
            // Two accounts of one user would both stay: the new one goes again.
            userSession->signOut();
            // The caller gets the removal's error, after the new account has signed out.
            throw;
        }
    }
    // Nothing else would ever clean the old account's credentials up.
    tokenStorage->setTokens(std::nullopt);
    // Reached only when every step succeeded; any earlier throw leaves the old token set stored.
    co_return userSession;
}
