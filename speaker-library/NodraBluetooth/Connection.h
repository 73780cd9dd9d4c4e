#pragma once

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"
#include "Core/Result.h"
#include "Errors/AttributedError.h"
#include "NodraBluetooth/Channel.h"
#include "NodraBluetooth/Messages/BondingResultTokenRequest.h"
#include "NodraBluetooth/Messages/BondingTokenDeviceAuthRequest.h"
#include "NodraBluetooth/Messages/BondingTokenDeviceAuthResponse.h"
#include "NodraBluetooth/Messages/DeviceTokenResponse.h"
#include "NodraBluetooth/Messages/RemoveWiFiRequest.h"
#include "NodraBluetooth/Messages/ResultResponse.h"
#include "NodraBluetooth/Messages/TypeOnlyRequest.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace NodraBluetooth {

class Nodra;

// The set-up requests to one speaker over its encrypted request channel. Carries
// one request at a time: a caller waits for an operation before starting the next.
// Errors of the channel reach the caller unchanged.
//
// Callback forms run on the main thread; the asynchronous forms may be awaited on
// any thread and hand their request to the main thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    class MethodError : public AttributedError {
    public:
        enum class Case { internalInconsistency };

        explicit MethodError(Case errorCase = Case::internalInconsistency) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        ErrorAttributes attributes() const override { return {}; }
        QString typeName() const override { return QStringLiteral("MethodError"); }
        QString description() const override { return QStringLiteral("MethodError.internalInconsistency"); }

    private:
        Case m_case;
    };

    template <typename T>
    using Callback = std::function<void(Core::Result<T>)>;

    Connection(std::shared_ptr<Nodra> nodra, std::shared_ptr<Channel> channel);

    const std::shared_ptr<Nodra>& nodra() const { return m_nodra; }
    const std::shared_ptr<Channel>& channel() const { return m_channel; }
    bool isConnected() const;

    // Any request with any answer record.
    template <NodraBluetoothRequest Request, NodraBluetoothResponse Response>
    void sendRequest(const Request& request, Callback<Response> callback);
    template <NodraBluetoothRequest Request, NodraBluetoothResponse Response>
    QCoro::Task<Response> sendRequest(Request request);
    // A request answered with a result code, passed on as received.
    template <NodraBluetoothRequest Request>
    void sendRequest(const Request& request, Callback<Messages::ResultResponse<Request>> callback)
    {
        sendRequest<Request, Messages::ResultResponse<Request>>(request, std::move(callback));
    }
    template <NodraBluetoothRequest Request>
    QCoro::Task<Messages::ResultResponse<Request>> sendRequest(Request request)
    {
        co_return co_await sendRequest<Request, Messages::ResultResponse<Request>>(std::move(request));
    }

    // Fails with MethodError when the speaker answers another code than "noerr".
    void sayHello(Callback<void> callback);
    QCoro::Task<void> sayHello();
    // The device token, read from the JSON text that the speaker sends; MethodError
    // when that text holds none.
    void requestDeviceToken(Callback<QString> callback);
    QCoro::Task<QString> requestDeviceToken();
    // The speaker's answer to the cloud's bonding token, unchecked.
    void authenticateBondingToken(const QString& bondingToken, Callback<QString> callback);
    QCoro::Task<QString> authenticateBondingToken(QString bondingToken);
    // Hands the speaker the cloud's executed bonding token; MethodError unless "noerr".
    void sendBondingResult(const QString& token, Callback<void> callback);
    QCoro::Task<void> sendBondingResult(QString token);
    // Makes the speaker forget the network; MethodError unless "noerr".
    QCoro::Task<void> removeWiFi(QString ssid);

    // The device token in the speaker's token text; MethodError when there is none.
    static QString decodeDeviceToken(const QString& tokenText);

private:
    static void logRequest(const QString& request, const QString& responseType);
    static void logResult(const QString& result);
    // Runs start on the main thread and waits for the callback it is given.
    template <typename T>
    static QCoro::Task<T> onMainThread(std::function<void(Callback<T>)> start);
    // Completes with nothing for "noerr", with MethodError for any other code.
    template <NodraBluetoothRequest Request>
    void sendCommand(const Request& request, Callback<void> callback);

    const std::shared_ptr<Nodra> m_nodra;
    const std::shared_ptr<Channel> m_channel;
};

template <NodraBluetoothRequest Request, NodraBluetoothResponse Response>
void Connection::sendRequest(const Request& request, Callback<Response> callback)
{
    logRequest(request.redacted().description(), Response::typeName());
    m_channel->sendRequest<Request, Response>(request, [callback = std::move(callback)](Core::Result<Response> answer) {
        logResult(answer.isSuccess() ? answer.value().redacted().description() : Core::describe(answer.error()));
        callback(std::move(answer));
    });
}

template <typename T>
QCoro::Task<T> Connection::onMainThread(std::function<void(Callback<T>)> start)
{
    std::function<void(Core::Completion<T>)> hop = [start = std::move(start)](Core::Completion<T> done) {
        Core::MainThread::post([start, done = std::move(done)] { start(done); });
    };
    co_return co_await Core::awaitCallback<T>(std::move(hop));
}

template <NodraBluetoothRequest Request, NodraBluetoothResponse Response>
QCoro::Task<Response> Connection::sendRequest(Request request)
{
    std::function<void(Callback<Response>)> start = [self = shared_from_this(), request](Callback<Response> done) {
        self->sendRequest<Request, Response>(request, std::move(done));
    };
    co_return co_await onMainThread<Response>(std::move(start));
}

template <NodraBluetoothRequest Request>
void Connection::sendCommand(const Request& request, Callback<void> callback)
{
    sendRequest<Request>(request, [callback = std::move(callback)](Core::Result<Messages::ResultResponse<Request>> answer) {
        if (!answer.isSuccess())
            return callback(Core::Result<void>::failure(answer.error()));
        if (answer.value().result != Messages::ResultCode::noError)
            return callback(Core::Result<void>::failure(std::make_exception_ptr(MethodError())));
        callback(Core::Result<void>::success());
    });
}

} // namespace NodraBluetooth
