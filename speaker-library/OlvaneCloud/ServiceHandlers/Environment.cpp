/*
 * Maps each cloud environment to its API host, an optional port and a display name, taking the
 * hosts and the test port from the shared constants.
 */
#include "OlvaneCloud/ServiceHandlers/Environment.h"

#include "Core/Constants.h"

namespace OlvaneCloud::ServiceHandlers {

QString host(Environment environment)
{
    // Each enumerator returns inside the switch, so Q_UNREACHABLE is only reached by a value
    // outside the enum.
    switch (environment) {
    case Environment::production:
        return QString::fromLatin1(Constants::cloudAPIHostProduction);
    case Environment::staging:
        return QString::fromLatin1(Constants::cloudAPIHostStaging);
    case Environment::development:
        return QString::fromLatin1(Constants::cloudAPIHostDevelopment);
    case Environment::test:
        return QString::fromLatin1(Constants::cloudAPIHostTest);
    }
    Q_UNREACHABLE();
}

std::optional<int> port(Environment environment)
{
    // Only test gets an explicit port; the other three return nullopt.
    if (environment == Environment::test)
        return Constants::cloudAPIPortTest;
    return std::nullopt;
}

QString name(Environment environment)
{
    switch (environment) {
    case Environment::production:
        return QStringLiteral("production");
    case Environment::staging:
        return QStringLiteral("staging");
    case Environment::development:
        return QStringLiteral("development");
    case Environment::test:
        return QStringLiteral("test");
    }
    Q_UNREACHABLE();
}

} // namespace OlvaneCloud::ServiceHandlers
