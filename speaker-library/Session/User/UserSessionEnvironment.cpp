/*
 * Converts an account environment to and from its raw JSON text and onto the cloud service's
 * environment of the same name.
 */
#include "Session/User/UserSessionEnvironment.h"

QString rawValue(UserSessionEnvironment environment)
{
    switch (environment) {
    case UserSessionEnvironment::production:
        return QStringLiteral("production");
    case UserSessionEnvironment::staging:
        return QStringLiteral("staging");
    case UserSessionEnvironment::development:
        return QStringLiteral("development");
    case UserSessionEnvironment::test:
        return QStringLiteral("test");
    }
    // Reached only for a value outside the enum's four cases, which gets an empty string.
    return {};
}

std::optional<UserSessionEnvironment> userSessionEnvironment(const QString& text)
{
    // Matches by exact comparison with each case's raw text, so "Production" or "staging " gives
    // none.
    for (const UserSessionEnvironment environment : allUserSessionEnvironments) {
        if (rawValue(environment) == text)
            return environment;
    }
    return std::nullopt;
}

OlvaneCloud::ServiceHandlers::Environment cloudEnvironment(UserSessionEnvironment environment)
{
    using Cloud = OlvaneCloud::ServiceHandlers::Environment;
    switch (environment) {
    case UserSessionEnvironment::production:
        return Cloud::production;
    case UserSessionEnvironment::staging:
        return Cloud::staging;
    case UserSessionEnvironment::development:
        return Cloud::development;
    case UserSessionEnvironment::test:
        return Cloud::test;
    }
    // Reached only for a value outside the four cases, which falls back to production.
    return Cloud::production;
}
