#pragma once

#include "OlvaneCloud/AccessTokens/AccessToken.h"

#include <qcoro/qcorotask.h>

#include <memory>

class AccessTokenIssuer;

// What the notification session needs of the account's access-token issuer. Called
// on the main thread only.
class MQTTTokenSource {
public:
    virtual ~MQTTTokenSource() = default;

    // The token of the next connection attempt; its compact text is the password.
    virtual QCoro::Task<AccessToken> issueToken() = 0;
    // The broker refused the last token; the next issueToken() must not hand it out again.
    virtual void tokenWasRejected() = 0;
    // A failed token request has signed the account out: no token will come any more.
    virtual bool isSignedOut() const = 0;

    // The account's issuer seen through this interface. Call on the main thread (it
    // registers a sign-out callback with the issuer).
    static std::shared_ptr<MQTTTokenSource> forIssuer(std::shared_ptr<AccessTokenIssuer> issuer);
};
