#pragma once

#include "Shared/AuthOptions.h"
#include "HTTP/HTTPRequestHandler.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"

#include <memory>

class AccessTokenIssuer;

namespace AuthUI {

// Where the sign-in's requests go: the handler at the bottom of the chain (none:
// the shared network session) and the server of each environment (none: the
// cloud's own). The application keeps both defaults; tests point them at a
// local server.
struct SignInTransport {
    std::shared_ptr<HTTPRequestHandler> baseHandler;
    OlvaneCloudRequester::ServerMapping serverMapping;
};

// The cloud service the sign-in talks to before any account exists, innermost
// first: the base handler, the legacy-flow marker when the options ask for it, the
// cloud's HTTP service for the options' environment (with the issuer, when given,
// for bearer tokens), and logging of every call at info level. No retries, no HTTP
// logging.
std::shared_ptr<OlvaneCloudServiceHandler>
makeSignInCloudService(const AuthOptions& options, const SignInTransport& transport = {},
                       std::shared_ptr<AccessTokenIssuer> accessTokenIssuer = nullptr);

} // namespace AuthUI
