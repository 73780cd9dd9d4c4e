#include "JSON-RPC/Handlers/Version2.h"

#include "Core/CallbackBridge.h"
#include "Core/Cancellation.h"
#include "Core/MainThread.h"
#include "JSON-RPC/Error.h"
#include "JSON/Coding.h"
#include "logging/LoggingManager.h"

#include <QUuid>

#include <cmath>

namespace JSONRPC::Handlers {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.JSONRPC.ConcreteHandler"));
    return instance;
}

const char* const sendFunction = "sendRequest(method:params:expectedResultType:callback:)";
const char* const receiveFunction = "receiveResponse(_:)";

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return Core::describe(exception);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Each byte in lower-case hexadecimal without a leading zero ("0a" is written "a").
QString traceHex(const QByteArray& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 16)
            text.append(digits[byte >> 4]);
        text.append(digits[byte & 0x0f]);
    }
    return QString::fromLatin1(text);
}

// JSON cannot carry infinities or NaN; refuse them rather than send null.
void requireEncodable(const JSON::Value& value)
{
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw JSON::EncodingError(JSON::EncodingError::Kind::invalidValue,
                                  QStringLiteral("Unable to encode %1 directly in JSON.")
                                      .arg(QString::number(value.get<double>())));
    if (value.is_structured()) {
        for (const JSON::Value& element : value)
            requireEncodable(element);
    }
}

// The members every answer carries besides its body.
void readEnvelope(const JSON::ObjectReader& object)
{
    (void)object.required<QString>("jsonrpc");
    (void)object.required<QString>("id");
}

// An "error" object wins over a "result"; with neither readable the call fails with
// the decoding error of the result.
Core::Result<JSON::Value> responseOutcome(const JSON::Value& message)
{
    const JSON::Reader reader(message);
    const JSON::ObjectReader object = reader.object();
    try {
        readEnvelope(object);
        return Core::Result<JSON::Value>::failure(
            std::make_exception_ptr(object.required<JSONRPC::Error>("error")));
    } catch (const JSON::DecodingError&) {
    }
    return Core::Result<JSON::Value>::capture([&] {
        readEnvelope(object);
        const auto result = message.find("result");
        if (result == message.end())
            throw JSON::DecodingError(JSON::DecodingError::Kind::keyNotFound,
                                      { JSON::CodingKey::key(QStringLiteral("result")) },
                                      QStringLiteral("No value associated with key \"result\"."));
        return *result;
    });
}

} // namespace

Version2::Version2(std::shared_ptr<DataMessageHandler> dataMessageHandler)
    : m_dataMessageHandler(std::move(dataMessageHandler)),
      m_self(std::make_shared<Version2*>(this))
{
    Q_ASSERT(m_dataMessageHandler);
}

Version2::~Version2()
{
    m_self.reset();
    const auto pending = std::exchange(m_callbacks, {});
    for (const auto& callback : pending)
        callback(Core::Result<JSON::Value>::failure(std::make_exception_ptr(Core::CancelledError())));
}

QCoro::Task<JSON::Value> Version2::callJSON(QString method, JSON::Value params, QString)
{
    // Named, not a temporary inside co_await: g++ 12 mishandles the latter.
    std::function<void(Core::Completion<JSON::Value>)> start =
        [self = std::weak_ptr<Version2*>(m_self), method = std::move(method),
         params = std::move(params)](Core::Completion<JSON::Value> done) {
            auto send = [self, method, params, done = std::move(done)]() mutable {
                if (auto client = self.lock())
                    (*client)->sendRequest(method, params, std::move(done));
                else
                    done(Core::Result<JSON::Value>::failure(
                        std::make_exception_ptr(Core::CancelledError())));
            };
            if (Core::MainThread::isCurrent())
                send();
            else
                Core::MainThread::post(std::move(send));
        };
    co_return co_await Core::awaitCallback<JSON::Value>(std::move(start));
}

void Version2::sendRequest(const QString& method, const JSON::Value& params,
                           Core::Completion<JSON::Value> callback)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    if (!m_hasConfiguredMessageHandler) {
        m_hasConfiguredMessageHandler = true;
        m_dataMessageHandler->setReceiveCallback(
            [self = std::weak_ptr<Version2*>(m_self)](Core::Result<QByteArray> outcome) {
                if (self.expired())
                    return;
                // On the main thread the outcome is handled at once: completing a
                // request only schedules its caller, so the transport never waits on
                // anything else.
                if (Core::MainThread::isCurrent()) {
                    if (auto client = self.lock())
                        (*client)->receiveResponse(outcome);
                    return;
                }
                Core::MainThread::post([self, outcome = std::move(outcome)] {
                    if (auto client = self.lock())
                        (*client)->receiveResponse(outcome);
                });
            });
    }

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_callbacks.insert(id, std::move(callback));

    QByteArray message;
    try {
        requireEncodable(params);
        JSON::Value request = JSON::Value::object();
        request["jsonrpc"] = "2.0";
        request["id"] = id.toStdString();
        request["method"] = method.toStdString();
        request["params"] = params;
        message = JSON::write(request);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        NLOG_AT(logger(), Logging::Level::error, sendFunction,
                QStringLiteral("error = ") + describe(error));
        if (const auto failed = m_callbacks.take(id))
            failed(Core::Result<JSON::Value>::failure(error));
        return;
    }

    m_dataMessageHandler->send(
        std::move(message),
        [self = std::weak_ptr<Version2*>(m_self), id](Core::Result<void> outcome) {
            if (outcome.isSuccess())
                return;
            auto fail = [self, id, error = outcome.error()] {
                if (auto client = self.lock())
                    (*client)->requestFailed(id, error);
            };
            if (Core::MainThread::isCurrent())
                fail();
            else
                Core::MainThread::post(std::move(fail));
        });
}

void Version2::requestFailed(const QString& id, std::exception_ptr error)
{
    NLOG_AT(logger(), Logging::Level::error, sendFunction,
            QStringLiteral("Error sending request: ") + describe(error));
    if (const auto failed = m_callbacks.take(id))
        failed(Core::Result<JSON::Value>::failure(error));
}

void Version2::receiveResponse(const Core::Result<QByteArray>& outcome)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    if (!outcome.isSuccess()) {
        failAll(outcome.error());
        return;
    }
    const QByteArray& bytes = outcome.value();
    NLOG_AT(logger(), Logging::Level::trace, receiveFunction,
            QStringLiteral("data: ") + traceHex(bytes));

    JSON::Value message;
    QString id;
    try {
        message = JSON::parse(bytes);
        const JSON::Reader reader(message);
        const JSON::ObjectReader header = reader.object();
        const QString version = header.required<QString>("jsonrpc");
        id = header.required<QString>("id");
        if (version != QLatin1String("2.0"))
            throw Error(Error::Case::internalInconsistency);
    } catch (...) {
        failAll(std::current_exception());
        return;
    }

    const auto callback = m_callbacks.take(id);
    if (!callback)
        return; // not ours, or answered before
    callback(responseOutcome(message));
}

void Version2::failAll(std::exception_ptr error)
{
    NLOG_AT(logger(), Logging::Level::error, receiveFunction,
            QStringLiteral("Got an error but can't associate it with a request; removing all "
                           "callbacks: ")
                + describe(error));
    const auto pending = std::exchange(m_callbacks, {});
    for (const auto& callback : pending)
        callback(Core::Result<JSON::Value>::failure(error));
}

} // namespace JSONRPC::Handlers
