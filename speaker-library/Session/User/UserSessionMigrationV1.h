#pragma once

#include "Core/Error.h"
#include "Session/User/UserSessionConfiguration.h"
#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionIdentifier.h"
#include "Session/User/UserSessionMigration.h"

#include <QString>

#include <memory>

// Turns an account that authenticates with a cloud token set (format 1) into one
// bound to a device key (format 2): trades the stored refresh token and the public
// key of a fresh device key for a new cloud session, binds the key to it, makes the
// new account's user session and only then lets the old account go (its storage
// location and its token set). Runs once per object.
class UserSessionMigrationV1 final : public UserSessionMigration {
public:
    class MigrationV1Error : public Core::Error {
    public:
        enum class Case {
            // perform() was called on an object that had already started.
            cannotPerformTwice,
            // The account's token storage holds no token set.
            missingRefreshToken,
            // No account folder can be formed for the identifier.
            missingStorage,
        };

        explicit MigrationV1Error(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }

        QString typeName() const override { return QStringLiteral("MigrationV1Error"); }
        QString description() const override;
        friend bool operator==(const MigrationV1Error& a, const MigrationV1Error& b) { return a.m_case == b.m_case; }

    private:
        Case m_case;
    };

    // A migration for the stored account when its "account.json" says format 1; none
    // otherwise. The file's session identifier is not compared with the identifier.
    static std::shared_ptr<UserSessionMigrationV1> probe(const QString& identifier,
                                                         const UserSessionConfiguration& configuration);

    UserSessionMigrationV1(UserSessionIdentifier identifier, UserSessionEnvironment environment,
                           UserSessionConfiguration configuration);

    const UserSessionIdentifier& identifier() const { return m_identifier; }
    // The environment recorded for the old account; the new one keeps it.
    UserSessionEnvironment environment() const { return m_environment; }
    const UserSessionConfiguration& configuration() const { return m_configuration; }
    bool hasStarted() const { return m_hasStarted; }

    // The new account's user session, under the session identifier the cloud gives.
    // Fails with MigrationV1Error, or with the error of the step that failed: the
    // device key, the cloud call, the token's decoding, the key's confirmation, the
    // new user session, or the removal of the old storage location (after which the
    // new session is signed out again). Until the new session stands, the old
    // account's files and token set stay as they were.
    QCoro::Task<std::shared_ptr<UserSession>> perform() override;

private:
    const UserSessionIdentifier m_identifier;
    const UserSessionEnvironment m_environment;
    const UserSessionConfiguration m_configuration;
    bool m_hasStarted = false;
};
