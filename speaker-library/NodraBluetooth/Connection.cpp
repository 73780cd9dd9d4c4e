/*
 * Implements the set-up operations of Connection. Each callback form builds a typed request and
 * sends it through sendRequest or sendCommand to the channel, then adapts the decoded answer for
 * the caller. Each coroutine form captures a shared pointer to the Connection and passes its
 * callback form to onMainThread, so the channel is touched only on the main thread. The
 * device-token answer carries JSON text that decodeDeviceToken parses a second time.
 */
#include "NodraBluetooth/Connection.h"

#include "Core/Constants.h"
#include "NodraBluetooth/Central/GattPeripheral.h"
#include "NodraBluetooth/SetupLogger.h"

#include <string>

namespace NodraBluetooth {

namespace {

// Built once, on first use, and shared by every log line in this file.
const Logging::Logger& logger()
{
    static const Logging::Logger instance = makeSetupLogger("Connection");
    return instance;
}

// The speaker's token text: one JSON object whose device-token member, named by a
// whole URL, holds the device token.
struct DeviceTokenWrapper {
    // The member name is the maker web origin followed by a fixed path, so it changes with
    // Constants::makerWebOrigin.
    static inline const std::string deviceTokenKey = std::string(Constants::makerWebOrigin) + "/spec/device_token";

    QString deviceToken;

    static DeviceTokenWrapper fromJSON(const JSON::Reader& reader)
    {
        // A missing member, or one that is not a string, fails the decode.
        return DeviceTokenWrapper{reader.object().required<QString>(deviceTokenKey)};
    }
};

} // namespace

Connection::Connection(std::shared_ptr<Nodra> nodra, std::shared_ptr<Channel> channel)
    : m_nodra(std::move(nodra)), m_channel(std::move(channel))
{
}

bool Connection::isConnected() const
{
    // Only the connected state counts. Any other peripheral state reads as false.
    return m_channel->peripheral()->state() == PeripheralState::connected;
}

void Connection::logRequest(const QString& request, const QString& responseType)
{
    // Both log functions use the same location tag, so a request and its result line up in the
    // log.
    NLOG_AT(logger(), Logging::Level::debug, "sendRequest(_:responseType:callback:)",
            QStringLiteral("request = ") + request + QStringLiteral(", responseType = ") + responseType);
}

void Connection::logResult(const QString& result)
{
    NLOG_AT(logger(), Logging::Level::debug, "sendRequest(_:responseType:callback:)",
            QStringLiteral("result = ") + result);
}

QString Connection::decodeDeviceToken(const QString& tokenText)
{
    // Only JSON::DecodingError becomes MethodError. Other exceptions pass through unchanged to the
    // caller's capture.
    try {
        return JSON::decode<DeviceTokenWrapper>(tokenText.toUtf8()).deviceToken;
    } catch (const JSON::DecodingError&) {
        throw MethodError();
    }
}

void Connection::sayHello(Callback<void> callback)
{
    sendCommand(Messages::SayHelloRequest(), std::move(callback));
}

QCoro::Task<void> Connection::sayHello()
{
    // Capturing self keeps the Connection alive until the main thread runs the posted start.
    std::function<void(Callback<void>)> start = [self = shared_from_this()](Callback<void> done) {
        self->sayHello(std::move(done));
    };
    co_await onMainThread<void>(std::move(start));
}

void Connection::requestDeviceToken(Callback<QString> callback)
{
    sendRequest<Messages::DeviceTokenRequest, Messages::DeviceTokenResponse>(
        Messages::DeviceTokenRequest(),
        [callback = std::move(callback)](Core::Result<Messages::DeviceTokenResponse> answer) {
            // Channel and decoding failures reach the caller unchanged.
            if (!answer.isSuccess())
                return callback(Core::Result<QString>::failure(answer.error()));
            // capture turns a MethodError thrown by decodeDeviceToken into a failed result, so it
            // does not escape from inside the channel's callback.
            callback(Core::Result<QString>::capture([&] { return decodeDeviceToken(answer.value().token); }));
        });
}

QCoro::Task<QString> Connection::requestDeviceToken()
{
    std::function<void(Callback<QString>)> start = [self = shared_from_this()](Callback<QString> done) {
        self->requestDeviceToken(std::move(done));
    };
    co_return co_await onMainThread<QString>(std::move(start));
}

void Connection::authenticateBondingToken(const QString& bondingToken, Callback<QString> callback)
{
    sendRequest<Messages::BondingTokenDeviceAuthRequest, Messages::BondingTokenDeviceAuthResponse>(
        Messages::BondingTokenDeviceAuthRequest(bondingToken),
        [callback = std::move(callback)](Core::Result<Messages::BondingTokenDeviceAuthResponse> answer) {
            if (!answer.isSuccess())
                return callback(Core::Result<QString>::failure(answer.error()));
            // The token is handed on exactly as received.
            callback(Core::Result<QString>::success(answer.value().token));
        });
}

QCoro::Task<QString> Connection::authenticateBondingToken(QString bondingToken)
{
    // bondingToken is copied into the lambda, so it outlives the coroutine frame's argument until
    // the main thread runs.
    std::function<void(Callback<QString>)> start = [self = shared_from_this(), bondingToken](Callback<QString> done) {
        self->authenticateBondingToken(bondingToken, std::move(done));
    };
    co_return co_await onMainThread<QString>(std::move(start));
}

void Connection::sendBondingResult(const QString& token, Callback<void> callback)
{
    sendCommand(Messages::BondingResultTokenRequest(token), std::move(callback));
}

QCoro::Task<void> Connection::sendBondingResult(QString token)
{
    std::function<void(Callback<void>)> start = [self = shared_from_this(), token](Callback<void> done) {
        self->sendBondingResult(token, std::move(done));
    };
    co_await onMainThread<void>(std::move(start));
}

QCoro::Task<void> Connection::removeWiFi(QString ssid)
{
    // removeWiFi has no callback form of its own. The lambda sends the command directly, and a
    // code other than "noerr" fails with MethodError.
    std::function<void(Callback<void>)> start = [self = shared_from_this(), ssid](Callback<void> done) {
        self->sendCommand(Messages::RemoveWiFiRequest(ssid), std::move(done));
    };
    co_await onMainThread<void>(std::move(start));
}

} // namespace NodraBluetooth
