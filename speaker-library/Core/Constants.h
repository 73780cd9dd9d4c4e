#pragma once

#include <chrono>

// Names and addresses that the whole system shares. Later areas add theirs here.
namespace Constants {

// Reverse-domain prefix of the application: settings keys, logger labels, queue labels.
inline constexpr const char* applicationPrefix = "com.olvane";
inline constexpr const char* bundleIdentifier = "com.olvane.OlvaneStudio";

// The speaker's own reverse-domain prefix (D-Bus names, audio-source record keys)
// and its D-Bus object-path counterpart.
inline constexpr const char* devicePrefix = "com.olvane.nodra";
inline constexpr const char* deviceObjectPathPrefix = "/com/olvane/nodra";

inline constexpr const char* makerWebOrigin = "https://olvane.com";

// Cloud API hosts, one per environment. Only the test environment names a port.
inline constexpr const char* cloudAPIHostProduction = "api.olvane.com";
inline constexpr const char* cloudAPIHostStaging = "api.staging.olvane.com";
inline constexpr const char* cloudAPIHostDevelopment = "api.dev.olvane.com";
inline constexpr const char* cloudAPIHostTest = "api.test.olvane.com";
inline constexpr int cloudAPIPortTest = 8443;

// Brokers of the cloud notifications, one per environment, all reached with TLS on
// the same port.
inline constexpr const char* mqttHostProduction = "mqtt.olvane.com";
inline constexpr const char* mqttHostStaging = "mqtt.staging.olvane.com";
inline constexpr const char* mqttHostDevelopment = "mqtt.dev.olvane.com";
inline constexpr const char* mqttHostTest = "mqtt.test.olvane.com";
inline constexpr int mqttPort = 8883;

// The most a peer may send in one piece: far above anything real (a large account's
// place tree is a few megabytes), low enough that no peer can make the application
// hold gigabytes. Above them the transfer fails, or the message is dropped, with an error.
inline constexpr long long maximumHTTPBodySize = 64LL * 1024 * 1024;
inline constexpr long long maximumWebSocketMessageSize = 16LL * 1024 * 1024;
inline constexpr long long maximumMQTTPayloadSize = 16LL * 1024 * 1024;
// The longest one HTTP call may last, however steadily its answer arrives: room for
// the largest real answer over a poor link, while a peer that drips its answer
// cannot hold a call for as long as the body bound allows.
inline constexpr std::chrono::seconds maximumHTTPCallDuration{600};
// What the MQTT client keeps for a listener that is not there yet.
inline constexpr long long maximumKeptMQTTMessages = 10000;
inline constexpr long long maximumKeptMQTTBytes = 64LL * 1024 * 1024;

// Bluetooth LE set-up of a speaker: the company identifier under which speakers
// advertise their manufacturer data, and the HKDF info label (12 ASCII characters)
// from which both sides derive the channel key; it must equal the speaker's.
inline constexpr unsigned short bluetoothCompanyIdentifier = 0xFFFF;
inline constexpr const char* bluetoothKeyDerivationInfo = "NodraSetupV1";

} // namespace Constants
