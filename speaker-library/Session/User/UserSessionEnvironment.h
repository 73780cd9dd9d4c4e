#pragma once

#include "OlvaneCloud/ServiceHandlers/Environment.h"

#include <QString>

#include <array>
#include <optional>

// The cloud environment an account belongs to; it chooses the cloud API, the
// notification broker and the crash-report key. Coded in JSON as its raw text.
enum class UserSessionEnvironment { production, staging, development, test };

inline constexpr std::array<UserSessionEnvironment, 4> allUserSessionEnvironments = {
    UserSessionEnvironment::production, UserSessionEnvironment::staging,
    UserSessionEnvironment::development, UserSessionEnvironment::test};

// "production", "staging", "development", "test".
QString rawValue(UserSessionEnvironment environment);
// The environment with exactly that raw text (case counts); none for any other text.
std::optional<UserSessionEnvironment> userSessionEnvironment(const QString& rawValue);

// The same case as the cloud service's environment.
OlvaneCloud::ServiceHandlers::Environment cloudEnvironment(UserSessionEnvironment environment);
