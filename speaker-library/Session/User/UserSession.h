#pragma once

// The runtime of one signed-in account: everything that belongs to it, for exactly
// the session's own lifetime. Its token issuer and cloud service chain, its
// notification session, its account model with the file, cloud-HTTP and MQTT
// backings, its speaker-session and room-session vendors and its preferences. The
// application makes one per account, after a sign-in or when it restores a stored
// account at launch, and signs it out; the session also signs itself out when its
// token issuer gives up on the account.
//
// Main thread only. Made with the create functions, held by std::shared_ptr.

#include "OlvaneCloud/AccessTokens/AccessTokenStrategy.h"
#include "OlvaneCloud/Types/OlvaneID.h"
#include "OlvaneCloud/Types/Session.h"
#include "OlvaneCloud/Types/Tokens.h"
#include "Session/User/UserSessionConfiguration.h"
#include "Session/User/UserSessionDelegate.h"
#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionError.h"
#include "Session/User/UserSessionIdentifier.h"
#include "Session/User/UserSessionMigration.h"
#include "Session/User/UserSessionPaths.h"

#include "logging/Logger.h"

#include <QString>

#include <memory>
#include <optional>

class AccessTokenIssuer;
class HTTPRequestHandler;
class MQTTSession;
class NodraSessionVendor;
class OlvaneCloudServiceHandler;
class Preferences;
class RoomSessionVendor;

namespace Storage {
class AccountStorage;
}

class UserSession : public std::enable_shared_from_this<UserSession> {
public:
    using Environment = UserSessionEnvironment;
    using Identifier = UserSessionIdentifier;
    using Configuration = UserSessionConfiguration;
    using Error = UserSessionError;
    using Delegate = UserSessionDelegate;
    using Migration = UserSessionMigration;

    // After a sign-in: the account of the cloud session, whose device key the sign-in
    // confirmed for the pair of the token's subject and the session identifier.
    // Writes "account.json" (format 2) and starts. Throws the token's decoding
    // error, the device key's error, Error::internalInconsistency when no account
    // folder can be formed for the session identifier, or the file error.
    static std::shared_ptr<UserSession> create(const OlvaneCloud::Types::Session& session,
                                               const Configuration& configuration);
    // Restores a stored account from its "account.json", in the environment recorded
    // there. Throws Error::internalInconsistency when no folder can be formed or the
    // file names another session, the file's reading or decoding error, or the device
    // key's error.
    static std::shared_ptr<UserSession> restore(const Identifier& identifier, const Configuration& configuration);
    // An account of the older kind from a cloud token set, under a new random
    // identifier; the set goes to the configuration's token storage.
    static std::shared_ptr<UserSession> create(const OlvaneCloud::Types::Tokens& tokens,
                                               const Configuration& configuration);

    // The migration a stored account of the older kind still needs; none for a current
    // account, or when no folder can be formed or its "account.json" cannot be read
    // (logged at debug level). Never fails.
    static std::shared_ptr<Migration> migrationForSession(const QString& identifier,
                                                          const Configuration& configuration);

    ~UserSession();
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;

    // Held weakly; none until the application sets its account.
    std::shared_ptr<Delegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<Delegate> delegate) { m_delegate = std::move(delegate); }

    const Identifier& identifier() const { return m_identifier; }
    const OlvaneCloud::Types::OlvaneID& olvaneID() const { return m_olvaneID; }
    Environment environment() const { return m_environment; }
    const std::shared_ptr<MQTTSession>& mqttSession() const { return m_mqttSession; }
    // The account's cloud-HTTP backing: every call made through it passes there.
    const std::shared_ptr<OlvaneCloudServiceHandler>& cloudService() const { return m_cloudService; }
    const std::shared_ptr<Storage::AccountStorage>& accountStorage() const { return m_accountStorage; }
    const std::shared_ptr<NodraSessionVendor>& nodraSessions() const { return m_nodraSessions; }
    const std::shared_ptr<RoomSessionVendor>& roomSessions() const { return m_roomSessions; }
    const std::shared_ptr<Preferences>& preferences() const { return m_preferences; }
    // Where "account.json" and "preferences.json" live.
    const QString& storageURL() const { return m_storageURL; }

    // Ends the account, once: forgets its credentials (in the background), detaches
    // the backings and publishes the empty model, removes the account folder,
    // disconnects the notification session and every speaker session, stops the
    // preferences, and last tells the delegate. Later calls do nothing.
    void signOut();
    // Pause and restart the account's connections. resume() also fetches the
    // cloud's preferences; it does nothing once the account has signed out.
    void suspend();
    void resume();

    // The account's HTTP chain: the configured handler inside a retry handler (15
    // attempts) inside a logging handler at level info.
    static std::shared_ptr<HTTPRequestHandler> makeHTTPRequestHandler(const Configuration& configuration);

    // The account folder of the identifier, if one can be formed. Creates nothing.
    static std::optional<QString> storageDirectory(const QString& identifier,
                                                   const UserSessionPaths& paths = UserSessionPaths::standard());
    static std::optional<QString> legacyStorageURL(const QString& olvaneID, Environment environment,
                                                   const UserSessionPaths& paths = UserSessionPaths::standard());
    // Removes the account folder; a failure is logged.
    static void clearAccountStorage(const QString& identifier,
                                    const UserSessionPaths& paths = UserSessionPaths::standard());
    // The logger of the user session and its account files, made on first use.
    static const Logging::Logger& logger();

    // Turns the older store of the user and environment into an account of the older
    // kind and returns its identifier.
    static Identifier importLegacyAccount(const QString& olvaneID, Environment environment,
                                          const UserSessionPaths& paths = UserSessionPaths::standard());

private:
    UserSession(Identifier identifier, OlvaneCloud::Types::OlvaneID olvaneID, Environment environment,
                const Configuration& configuration, QString storageURL, AccessTokenStrategy strategy);
    static std::shared_ptr<UserSession> make(Identifier identifier, OlvaneCloud::Types::OlvaneID olvaneID,
                                             Environment environment, const Configuration& configuration,
                                             QString storageURL, AccessTokenStrategy strategy);
    // Builds the cloud service, the model with its backings, the vendors and the
    // preferences (the first cloud requests go out from here).
    void start(const Configuration& configuration);

    std::weak_ptr<Delegate> m_delegate;
    const Identifier m_identifier;
    const OlvaneCloud::Types::OlvaneID m_olvaneID;
    const Environment m_environment;
    const UserSessionPaths m_paths;
    const QString m_storageURL;
    const std::shared_ptr<HTTPRequestHandler> m_httpRequestHandler;
    std::shared_ptr<AccessTokenIssuer> m_accessTokenIssuer;
    std::shared_ptr<MQTTSession> m_mqttSession;
    std::shared_ptr<OlvaneCloudServiceHandler> m_cloudService;
    std::shared_ptr<Storage::AccountStorage> m_accountStorage;
    std::shared_ptr<NodraSessionVendor> m_nodraSessions;
    std::shared_ptr<RoomSessionVendor> m_roomSessions;
    std::shared_ptr<Preferences> m_preferences;
    bool m_isSuspended = false;
    bool m_isInvalidated = false;
};
