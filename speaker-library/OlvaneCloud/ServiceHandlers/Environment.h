#pragma once

#include <QString>

#include <array>
#include <optional>

namespace OlvaneCloud::ServiceHandlers {

// The cloud environment a service talks to; it chooses the API host and port and
// the crash-report API key. (Known to the cloud service as HTTP::Environment.)
enum class Environment { production, staging, development, test };

inline constexpr std::array<Environment, 4> allEnvironments = {
    Environment::production, Environment::staging, Environment::development, Environment::test};

// The environment's API host name.
QString host(Environment environment);
// 8443 for the test environment; none (the scheme's default) for the others.
std::optional<int> port(Environment environment);
// "production", "staging", "development", "test": settings keys and log lines.
QString name(Environment environment);

} // namespace OlvaneCloud::ServiceHandlers
