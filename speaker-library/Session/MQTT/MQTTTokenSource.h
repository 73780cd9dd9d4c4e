#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// What the notification session needs of the account's access-token issuer. Called
// on the main thread only.
class MQTTTokenSource {
public:
    virtual ~MQTTTokenSource() = default;

    // The access token's compact text: the password of the next connection attempt.
    virtual QCoro::Task<QString> issueToken() = 0;
    // The broker refused the last token; the next issueToken() must not hand it out again.
    virtual void tokenWasRejected() = 0;
    // A failed token request has signed the account out: no token will come any more.
    virtual bool isSignedOut() const = 0;
};
