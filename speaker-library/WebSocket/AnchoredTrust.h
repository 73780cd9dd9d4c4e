#pragma once

// The trust rule of connections to our own devices: a server is accepted only when
// its chain ends in one of the given anchor certificates, never in a system root; the
// host name is not compared (devices are reached by IP address).

#include "WebSocket/AuthenticationChallenge.h"

namespace AnchoredTrust {

// A challenge handler that answers useCredential for a chain that evaluates against
// the anchors and cancels every other challenge.
AuthenticationChallenge::Handler challengeHandler(QList<QSslCertificate> anchors);

} // namespace AnchoredTrust
