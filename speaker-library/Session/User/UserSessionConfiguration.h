#pragma once

// What the application may customise per account, each field a library default
// that a `value` replaces or a `map` transforms. The application keeps every
// default and sets only the environment chosen at sign-in.
//
// The last four fields are not customisations but the edges a test or a local run
// replaces: where account folders live, which hosts serve the cloud API, which
// broker carries the notifications, and the clock by which the model's optimistic
// overlays lapse. The application leaves them as they are.

#include "Core/Clock.h"
#include "Core/Customizable.h"
#include "HTTP/HTTPRequestHandler.h"
#include "OlvaneCloud/AccessTokens/OlvaneCloudTokenStorage.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/Nodra/NodraSessionConfiguration.h"
#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionPaths.h"

#include <QString>

#include <memory>

struct UserSessionConfiguration {
    // Default: production. Read only when a new account is made; a restored account
    // keeps the environment its "account.json" records.
    Core::Customizable<UserSessionEnvironment> environment = Core::Customizable<UserSessionEnvironment>::useDefault();
    // Default: the network handler over the shared network access manager. The
    // innermost handler of the account's chain (inside a retry and a logging handler).
    Core::Customizable<std::shared_ptr<HTTPRequestHandler>> httpRequestHandler =
        Core::Customizable<std::shared_ptr<HTTPRequestHandler>>::useDefault();
    // Default: the keychain item of the account identifier (made only for a map).
    // The token source of an account of the older kind.
    Core::Customizable<std::shared_ptr<OlvaneCloudTokenStorage>> tokenStorage =
        Core::Customizable<std::shared_ptr<OlvaneCloudTokenStorage>>::useDefault();
    // Default: the account folder. Where "account.json" and "preferences.json" live;
    // "places.json", "userInfo.json" and the removal at sign-out keep to the account
    // folder whatever this holds.
    Core::Customizable<QString> storageURL = Core::Customizable<QString>::useDefault();
    // Handed unchanged to the account's speaker sessions.
    NodraSessionConfiguration nodraSessionConfiguration;

    // Documents, Caches and bundle identifier of the account folders.
    UserSessionPaths paths = UserSessionPaths::standard();
    // The cloud API's hosts (the cloud's own when empty).
    OlvaneCloudRequester::ServerMapping cloudServers;
    // The notification broker, its authority and client (the environment's when empty).
    MQTTSession::Options mqttOptions;
    // The system clock when null.
    std::shared_ptr<const Core::Clock> clock;
};
