#pragma once

#include "Session/User/UserSessionEnvironment.h"

namespace AuthUI {

// What the application hands the sign-in window: the cloud to sign in to, and
// whether the requests are marked as the older sign-in flow.
struct AuthOptions {
    UserSessionEnvironment environment = UserSessionEnvironment::production;
    bool useLegacyAuthFlow = false;

    friend bool operator==(const AuthOptions&, const AuthOptions&) = default;
};

} // namespace AuthUI
