/*
 * Builds a challenge handler that answers at once, inside the handler's own call: it evaluates the
 * presented chain against the given anchors alone and accepts or cancels.
 */
#include "WebSocket/AnchoredTrust.h"

namespace AnchoredTrust {

AuthenticationChallenge::Handler challengeHandler(QList<QSslCertificate> anchors)
{
    return [anchors = std::move(anchors)](const AuthenticationChallenge& challenge,
                                          AuthenticationChallenge::Completion completion) {
        if (challenge.serverTrust.evaluate(anchors)) {
            // The credential wraps the very server trust that was judged, because WebSocket lets
            // the handshake on only when it equals the presented chain's trust.
            completion(AuthenticationChallenge::Disposition::useCredential,
                       AuthenticationChallenge::Credential { challenge.serverTrust });
        } else {
            completion(AuthenticationChallenge::Disposition::cancelAuthenticationChallenge,
                       std::nullopt);
        }
    };
}

} // namespace AnchoredTrust
