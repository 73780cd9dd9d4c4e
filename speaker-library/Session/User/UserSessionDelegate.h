#pragma once

class UserSession;

// Told when a user session has signed out (the application's account).
class UserSessionDelegate {
public:
    virtual ~UserSessionDelegate() = default;

    // Called once, at the end of the sign-out, on the thread that signed out (the
    // main thread). The session stays alive until the call returns.
    virtual void userSessionDidSignOut(UserSession& session) = 0;
};
