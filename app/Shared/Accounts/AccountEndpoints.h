#pragma once

#include "HTTP/HTTPRequestHandler.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/Nodra/NodraSessionConfiguration.h"
#include "Session/User/UserSessionConfiguration.h"
#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionPaths.h"
#include "Shared/SignInCloudService.h"

#include <memory>
#include <optional>

// Where the accounts' connections and files go: the cloud's hosts and the trust of
// its connections, the notification broker, the speaker-session hooks and anchors,
// the folders of the account files. The application keeps every default; tests point
// them at local peers.
struct AccountEndpoints {
    UserSessionPaths paths = UserSessionPaths::standard();
    // The cloud API's host per environment (the cloud's own when empty).
    OlvaneCloudRequester::ServerMapping cloudServers;
    // The handler at the bottom of every cloud chain (the network when null).
    std::shared_ptr<HTTPRequestHandler> cloudRequestHandler;
    // The notification broker, its authority and client (the environment's when empty).
    MQTTSession::Options mqttOptions;
    // Every speaker session's hooks, anchors and waits (the library's when untouched).
    NodraSessionConfiguration nodraSessionConfiguration;

    // An account's configuration: every library default kept, the environment
    // replaced when one is given.
    UserSessionConfiguration userSessionConfiguration(std::optional<UserSessionEnvironment> environment) const;
    // The sign-in window's way to the same cloud.
    AuthUI::SignInTransport signInTransport() const;
};
