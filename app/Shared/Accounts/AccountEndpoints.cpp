/*
 * Turns the endpoints into a user session configuration. The environment and the request handler
 * are set only when given, so an absent one keeps the configuration's default. Paths, servers,
 * broker options and speaker-session settings are always copied, and signInTransport pairs the
 * handler with the servers.
 */
#include "Shared/Accounts/AccountEndpoints.h"

UserSessionConfiguration AccountEndpoints::userSessionConfiguration(
    std::optional<UserSessionEnvironment> environment) const
{
    UserSessionConfiguration configuration;
    if (environment)
        configuration.environment = Core::Customizable<UserSessionEnvironment>::value(*environment);
    if (cloudRequestHandler)
        configuration.httpRequestHandler =
            Core::Customizable<std::shared_ptr<HTTPRequestHandler>>::value(cloudRequestHandler);
    configuration.nodraSessionConfiguration = nodraSessionConfiguration;
    configuration.paths = paths;
    configuration.cloudServers = cloudServers;
    configuration.mqttOptions = mqttOptions;
    return configuration;
}

AuthUI::SignInTransport AccountEndpoints::signInTransport() const
{
    return {cloudRequestHandler, cloudServers};
}
