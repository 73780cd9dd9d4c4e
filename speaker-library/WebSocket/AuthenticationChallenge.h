#pragma once

// A TLS server-trust challenge of a WebSocket connection: the handler decides, at its
// own pace, whether the connection may go on.

#include "WebSocket/ServerTrust.h"

#include <functional>
#include <optional>

struct AuthenticationChallenge {
    enum class Disposition {
        // Go on, trusting the credential's server trust.
        useCredential,
        // The platform's ordinary rules decide.
        performDefaultHandling,
        // Refuse: the connection fails.
        cancelAuthenticationChallenge,
        // Refuse this kind of challenge; here the same as cancelling.
        rejectProtectionSpace,
    };

    // A credential made from the server trust the handler judged.
    struct Credential {
        ServerTrust serverTrust;
    };

    // Called exactly once, from any thread.
    using Completion = std::function<void(Disposition, std::optional<Credential>)>;
    // Receives every challenge of a connection on the main thread.
    using Handler = std::function<void(const AuthenticationChallenge&, Completion)>;

    QString host;
    quint16 port = 0;
    ServerTrust serverTrust;
};
