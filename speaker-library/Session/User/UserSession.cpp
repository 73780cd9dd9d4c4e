/*
 * Builds, runs and ends one signed-in account. One create overload makes a v2 account from a cloud
 * session, using device auth tokens; the other makes a v1 account from a token set, with refresh
 * tokens in token storage. Both make the folder and write AccountInfo; restore reads it back and
 * picks the token strategy from its format version. All three end in make, which registers the
 * sign-out callback, calls start to build the cloud service, storage, vendors and preferences,
 * then resumes the notification session. signOut, suspend and resume are main-thread only and
 * ignore repeats.
 */
#include "Session/User/UserSession.h"

#include "Core/MainThread.h"
#include "HTTP/RequestHandlers/Logging.h"
#include "HTTP/RequestHandlers/RetryHandler.h"
#include "HTTP/RequestHandlers/URLSession.h"
#include "OlvaneCloud/AccessTokens/AccessToken.h"
#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"
#include "OlvaneCloud/ServiceHandlers/Logging.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/MQTT/MQTTTokenSource.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/KeychainTokenStorage.h"
#include "Session/User/Preferences.h"
#include "Session/User/UserSessionMigrationV1.h"
#include "Storage/AccountStorage.h"
#include "Storage/Backings/File.h"
#include "Storage/Backings/HTTP.h"
#include "Storage/Backings/MQTT.h"
#include "logging/LoggingManager.h"

#include <QDir>

namespace {

void assertOnMainThread()
{
    Q_ASSERT_X(Core::MainThread::isCurrent(), "UserSession", "a user session is confined to the main thread");
}

MQTTSession::Environment mqttEnvironment(UserSessionEnvironment environment)
{
    switch (environment) {
    case UserSessionEnvironment::production:
        return MQTTSession::Environment::production;
    case UserSessionEnvironment::staging:
        return MQTTSession::Environment::staging;
    case UserSessionEnvironment::development:
        return MQTTSession::Environment::development;
    case UserSessionEnvironment::test:
        return MQTTSession::Environment::test;
    }
    // Reached only for a value outside the four listed cases, and falls back to production.
    return MQTTSession::Environment::production;
}

UserSessionError internalInconsistency()
{
    return UserSessionError(UserSessionError::Case::internalInconsistency);
}

// The account folder of a new or stored account; internalInconsistency when none can
// be formed, whatever the configuration's storage location holds.
QString accountDirectory(const QString& identifier, const UserSessionPaths& paths)
{
    const auto directory = paths.accountDirectory(identifier);
    if (!directory)
        throw internalInconsistency();
    return *directory;
}

// The account folder holds the place tree and profile; the account and preferences
// files go to the storage location, the same folder unless the configuration names
// another. Opens the account folder when it is another.
void openPlaceTreeFolder(const QString& directory, const QString& storageURL)
{
    // When both paths name the same folder, it was already made or opened through storageURL, so
    // it is not opened a second time.
    if (QDir(directory) != QDir(storageURL))
        AccountDirectory::open(directory);
}

std::shared_ptr<OlvaneCloudTokenStorage> resolveTokenStorage(const UserSessionConfiguration& configuration,
                                                             const QString& identifier)
{
    // The configuration's token storage is used when it has one. Otherwise a KeychainTokenStorage
    // is made for this identifier, and it reads its keychain item at once.
    return configuration.tokenStorage.resolve(
        [&]() -> std::shared_ptr<OlvaneCloudTokenStorage> { return std::make_shared<KeychainTokenStorage>(identifier); });
}

} // namespace

const Logging::Logger& UserSession::logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.UserSession"));
    return instance;
}

std::shared_ptr<UserSession::Migration> UserSession::migrationForSession(const QString& identifier,
                                                                         const Configuration& configuration)
{
    return UserSessionMigrationV1::probe(identifier, configuration);
}

std::shared_ptr<HTTPRequestHandler> UserSession::makeHTTPRequestHandler(const Configuration& configuration)
{
    auto innermost = configuration.httpRequestHandler.resolve([]() -> std::shared_ptr<HTTPRequestHandler> {
        return std::make_shared<HTTP::RequestHandlers::URLSession>();
    });
    // The layers are logging outermost, then the retry handler, then the configured handler or a
    // URLSession.
    auto retry = std::make_shared<HTTP::RequestHandlers::RetryHandler>(std::move(innermost), 15);
    return std::make_shared<HTTP::RequestHandlers::Logging>(std::move(retry), Logging::Level::info);
}

std::shared_ptr<UserSession> UserSession::create(const OlvaneCloud::Types::Session& session,
                                                 const Configuration& configuration)
{
    const AccessToken accessToken(session.accessToken);
    // The environment falls back to production when the configuration sets none.
    const Environment environment = configuration.environment.resolve([] { return Environment::production; });
    auto authTokenIssuer = std::make_shared<AuthTokenIssuer>(accessToken.olvaneID().rawValue, session.sessionID);
    // The cloud session identifier also serves as the account identifier and names the account
    // folder.
    const QString directory = accountDirectory(session.sessionID, configuration.paths);
    const QString storageURL = configuration.storageURL.resolve([&] { return directory; });
    // make creates the storage folder when it is missing and opens it in either case, before
    // account.json is written into it.
    AccountDirectory::make(storageURL);
    openPlaceTreeFolder(directory, storageURL);
    const Identifier identifier(session.sessionID);
    // account.json is written before make. If building the session fails afterwards, the folder
    // still holds an account that restore can read.
    AccountInfo{AccountInfo::FormatVersion::v2, identifier, accessToken.olvaneID(), environment}.write(storageURL);
    return make(identifier, accessToken.olvaneID(), environment, configuration, storageURL,
                AccessTokenStrategy::authToken(std::move(authTokenIssuer)));
}

std::shared_ptr<UserSession> UserSession::create(const OlvaneCloud::Types::Tokens& tokens,
                                                 const Configuration& configuration)
{
    const AccessToken accessToken(tokens.accessToken);
    // A token-set account has no session identifier, so a random one names it and its folder.
    const Identifier identifier = Identifier::makeRandom();
    const Environment environment = configuration.environment.resolve([] { return Environment::production; });
    const QString directory = accountDirectory(identifier.rawValue(), configuration.paths);
    const QString storageURL = configuration.storageURL.resolve([&] { return directory; });
    AccountDirectory::make(storageURL);
    openPlaceTreeFolder(directory, storageURL);
    AccountInfo{AccountInfo::FormatVersion::v1, identifier, accessToken.olvaneID(), environment}.write(storageURL);
    auto tokenStorage = resolveTokenStorage(configuration, identifier.rawValue());
    // The token set is stored before make, so the issuer built there starts with the refresh token
    // in place.
    tokenStorage->setTokens(tokens);
    return make(identifier, accessToken.olvaneID(), environment, configuration, storageURL,
                AccessTokenStrategy::refreshToken(std::move(tokenStorage)));
}

std::shared_ptr<UserSession> UserSession::restore(const Identifier& identifier, const Configuration& configuration)
{
    const QString directory = accountDirectory(identifier.rawValue(), configuration.paths);
    const QString storageURL = configuration.storageURL.resolve([&] { return directory; });
    AccountDirectory::open(storageURL);
    openPlaceTreeFolder(directory, storageURL);
    const AccountInfo info = AccountInfo::read(storageURL);
    // A folder whose account.json names a different session is refused with internalInconsistency.
    if (info.sessionIdentifier != identifier)
        throw internalInconsistency();
    std::optional<AccessTokenStrategy> strategy;
    // A v2 account gets a new AuthTokenIssuer from the stored cloud identifier and session. A v1
    // account takes its refresh tokens from token storage.
    if (info.formatVersion == AccountInfo::FormatVersion::v2)
        strategy = AccessTokenStrategy::authToken(
            std::make_shared<AuthTokenIssuer>(info.olvaneID.rawValue, identifier.rawValue()));
    else
        strategy = AccessTokenStrategy::refreshToken(resolveTokenStorage(configuration, identifier.rawValue()));
    return make(identifier, info.olvaneID, info.environment, configuration, storageURL, std::move(*strategy));
}

std::shared_ptr<UserSession> UserSession::make(Identifier identifier, OlvaneCloud::Types::OlvaneID olvaneID,
                                               Environment environment, const Configuration& configuration,
                                               QString storageURL, AccessTokenStrategy strategy)
{
    // The constructor is private, which std::make_shared cannot reach, so the session is made with
    // new inside a shared_ptr.
    std::shared_ptr<UserSession> session(new UserSession(std::move(identifier), std::move(olvaneID), environment,
                                                         configuration, std::move(storageURL), std::move(strategy)));

    // Registered before anything asks for a token, so that the failed refresh of a
    // first request signs the account out too. The issuer holds the callback for its
    // life; the callback holds the session weakly.
    std::weak_ptr<UserSession> weak = session;
    session->m_accessTokenIssuer->addSignOutCallback([weak] {
        if (const auto alive = weak.lock())
            Core::MainThread::post([alive] { alive->signOut(); });
    });

    // start uses the issuer and the notification session the constructor built. The notification
    // session is resumed only after start, so every subscriber made there is already in place.
    session->start(configuration);
    session->m_mqttSession->resume();
    return session;
}

UserSession::UserSession(Identifier identifier, OlvaneCloud::Types::OlvaneID olvaneID, Environment environment,
                         const Configuration& configuration, QString storageURL, AccessTokenStrategy strategy)
    : m_identifier(std::move(identifier)),
      m_olvaneID(std::move(olvaneID)),
      m_environment(environment),
      m_paths(configuration.paths),
      m_storageURL(std::move(storageURL)),
      m_httpRequestHandler(makeHTTPRequestHandler(configuration))
{
    assertOnMainThread();
    // The issuer is built in the body, after the initializer list has set m_httpRequestHandler.
    // The notification session then takes its tokens from this issuer.
    m_accessTokenIssuer = AccessTokenIssuer::create(std::move(strategy), m_httpRequestHandler,
                                                    cloudEnvironment(m_environment), configuration.cloudServers);
    m_mqttSession = MQTTSession::create(m_olvaneID, mqttEnvironment(m_environment),
                                        MQTTTokenSource::forIssuer(m_accessTokenIssuer), m_identifier.rawValue(),
                                        configuration.mqttOptions);
}

void UserSession::start(const Configuration& configuration)
{
    auto cloudService = std::make_shared<OlvaneCloud::ServiceHandlers::Logging>(
        std::make_shared<OlvaneCloud::ServiceHandlers::HTTP>(m_httpRequestHandler, cloudEnvironment(m_environment),
                                                             configuration.cloudServers, m_accessTokenIssuer),
        Logging::Level::info);

    QList<std::shared_ptr<StorageBacking>> backings;
    // The file backing is added only when an account folder can be formed. Its files sit in the
    // account folder, which may differ from m_storageURL.
    if (const auto directory = m_paths.accountDirectory(m_identifier.rawValue())) {
        const QDir folder(*directory);
        backings.append(std::make_shared<Storage::Backings::File>(folder.filePath(QStringLiteral("places.json")),
                                                                  folder.filePath(QStringLiteral("userInfo.json"))));
    }
    auto httpBacking = std::make_shared<Storage::Backings::HTTP>(std::move(cloudService));
    backings.append(httpBacking);
    backings.append(Storage::Backings::MQTT::create(m_mqttSession));

    // Backings go in this order: the file backing when present, then HTTP, then MQTT.
    m_accountStorage = Storage::AccountStorage::create(backings, configuration.clock);
    // The HTTP backing also serves as the cloud service that the preferences fetch from and upload
    // to.
    m_cloudService = std::move(httpBacking);
    m_nodraSessions = std::make_shared<NodraSessionVendor>(m_accountStorage, configuration.nodraSessionConfiguration);
    m_roomSessions = std::make_shared<RoomSessionVendor>(m_accountStorage, m_nodraSessions);
    m_preferences = Preferences::create(m_cloudService, m_mqttSession, m_storageURL);
}

UserSession::~UserSession() = default;

void UserSession::signOut()
{
    assertOnMainThread();
    // A second sign-out does nothing, for example the issuer's callback arriving after a sign-out
    // the user asked for.
    if (m_isInvalidated)
        return;
    m_isInvalidated = true;
    // The delegate may let go of the last reference.
    const std::shared_ptr<UserSession> self = shared_from_this();

    // The issuer is invalidated in a later main-thread turn; the lambda holds the issuer until
    // then.
    Core::MainThread::post([issuer = m_accessTokenIssuer] { issuer->invalidate(); });
    m_accountStorage->invalidate();
    // Saves queued before the backings were detached would make the folder again
    // after its removal: let the manager's queue run them first.
    m_accountStorage->backingManager().waitUntilIdle();
    AccountDirectory::clear(m_identifier.rawValue(), m_paths);

    // A signed-out account keeps no connection and writes nothing more.
    m_mqttSession->suspend();
    m_nodraSessions->closeAllSessions();
    m_preferences->stop();

    // The delegate hears last, once the folder is gone and everything has stopped. self keeps the
    // session alive through that call.
    if (const auto delegate = m_delegate.lock())
        delegate->userSessionDidSignOut(*this);
}

void UserSession::suspend()
{
    assertOnMainThread();
    // A repeated suspend does nothing.
    if (m_isSuspended)
        return;
    NLOG_DEBUG(logger(), QStringLiteral("suspending"));
    m_isSuspended = true;
    m_mqttSession->suspend();
    m_accountStorage->suspend();
    m_nodraSessions->closeAllSessions();
}

void UserSession::resume()
{
    assertOnMainThread();
    // A signed-out session never resumes, even while it is marked suspended.
    if (!m_isSuspended || m_isInvalidated)
        return;
    NLOG_DEBUG(logger(), QStringLiteral("resuming"));
    m_isSuspended = false;
    m_mqttSession->resume();
    m_accountStorage->resume();
    m_nodraSessions->reconnectAllSessions();
    // A new fetch merges in cloud values that changed while the session was suspended.
    m_preferences->fetchCloudPreferences();
}

// These static members forward to UserSessionPaths and AccountDirectory, so they can be used
// without a session object.
std::optional<QString> UserSession::storageDirectory(const QString& identifier, const UserSessionPaths& paths)
{
    return paths.accountDirectory(identifier);
}

std::optional<QString> UserSession::legacyStorageURL(const QString& olvaneID, Environment environment,
                                                     const UserSessionPaths& paths)
{
    return paths.legacyStorageFile(olvaneID, environment);
}

void UserSession::clearAccountStorage(const QString& identifier, const UserSessionPaths& paths)
{
    AccountDirectory::clear(identifier, paths);
}

UserSession::Identifier UserSession::importLegacyAccount(const QString& olvaneID, Environment environment,
                                                         const UserSessionPaths& paths)
{
    return AccountDirectory::importLegacyAccount(olvaneID, environment, paths);
}
