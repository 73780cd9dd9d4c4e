/*
 * Builds the sign-in's cloud service as a chain of handlers, each wrapping the one inside it. The
 * chain is the base handler or a fresh network session, an optional legacy-flow wrapper, the HTTP
 * service for the options' environment, and a logging layer on the outside.
 */
#include "Shared/SignInCloudService.h"

#include "HTTP/RequestHandlers/URLSession.h"
#include "Shared/LegacyAuthFlowRequestHandler.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"
#include "OlvaneCloud/ServiceHandlers/Logging.h"

namespace AuthUI {

std::shared_ptr<OlvaneCloudServiceHandler>
makeSignInCloudService(const AuthOptions& options, const SignInTransport& transport,
                       std::shared_ptr<AccessTokenIssuer> accessTokenIssuer)
{
    std::shared_ptr<HTTPRequestHandler> handler = transport.baseHandler;
    if (!handler)
        handler = std::make_shared<HTTP::RequestHandlers::URLSession>();
    // It wraps the base handler, so it sits between the HTTP service and the network rather than
    // above the service.
    if (options.useLegacyAuthFlow)
        handler = std::make_shared<LegacyAuthFlowRequestHandler>(std::move(handler));
    auto service = std::make_shared<OlvaneCloud::ServiceHandlers::HTTP>(
        std::move(handler), cloudEnvironment(options.environment), transport.serverMapping,
        std::move(accessTokenIssuer));
    return std::make_shared<OlvaneCloud::ServiceHandlers::Logging>(std::move(service),
                                                                   Logging::Level::info);
}

} // namespace AuthUI
