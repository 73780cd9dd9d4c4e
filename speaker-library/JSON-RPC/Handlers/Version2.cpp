#include "JSON-RPC/Handlers/Version2.h"

#include "Core/CallbackBridge.h"
#include "Core/Cancellation.h"
#include "Core/MainThread.h"
#include "Core/RequestIdentifier.h"
#include "JSON-RPC/Error.h"
#include "JSON/Coding.h"
#include "logging/LoggingManager.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// Appends the text as a JSON string, escaped as the JSON writer escapes it.
void appendQuoted(QByteArray& out, const QString& text)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto appendEscaped = [&out](char c) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out.append("\\u00");
                out.append(digits[(c >> 4) & 0x0f]);
                out.append(digits[c & 0x0f]);
            } else {
                out.append(c);
            }
        }
    };
    out.append('"');
    // Method names are plain ASCII: copied at once, without a UTF-8 copy first.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x80 && c.unicode() >= 0x20 && c != u'"' && c != u'\\';
    });
    if (plain) {
        const qsizetype start = out.size();
        out.resize(start + text.size());
        char* at = out.data() + start;
        for (const QChar c : text)
            *at++ = char(c.unicode());
    } else {
        for (const char c : text.toUtf8())
            appendEscaped(c);
    }
    out.append('"');
}

// The peer chooses a notification's method name, and one may be megabytes long: only
// its start is written.
constexpr qsizetype shownMethodLength = 128;

// The name as a log line shows it: quoted, and only its start when cut.
QString shownName(const QString& method)
{
    if (method.size() <= shownMethodLength)
        return u'"' + method + u'"';
    // A lone surrogate would make the line unwritable as UTF-8.
    const qsizetype cut = method.at(shownMethodLength - 1).isHighSurrogate() ? shownMethodLength - 1
                                                                             : shownMethodLength;
    return QStringLiteral("\"%1\u2026\" (cut from %2 characters)")
        .arg(QStringView(method).first(cut), QString::number(method.size()));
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

// The outcome an answer carries, its envelope already read. An "error" object wins
// over a "result"; one that does not decode falls back to the result, and with no
// result either the call fails with the decoding error of the missing result. Only
// the result becomes a tree of its own.
Core::Result<JSON::Value> responseOutcome(const JSON::ObjectReader& object)
{
    if (object.contains("error")) {
        try {
            return Core::Result<JSON::Value>::failure(
                std::make_exception_ptr(object.required<JSONRPC::Error>("error")));
        } catch (const JSON::DecodingError&) {
        }
    }
    if (!object.contains("result"))
        return Core::Result<JSON::Value>::failure(std::make_exception_ptr(
            JSON::DecodingError(JSON::DecodingError::Kind::keyNotFound,
                                { JSON::CodingKey::key(QStringLiteral("result")) },
                                QStringLiteral("No value associated with key \"result\"."))));
    return Core::Result<JSON::Value>::success(
        object.withMember("result", [](const JSON::Reader& result) { return result.toValue(); }));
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
         params = std::move(params)](Core::Completion<JSON::Value> done) mutable {
            // Started once: what it holds moves on to the send.
            auto send = [self, method = std::move(method), params = std::move(params),
                         done = std::move(done)]() mutable {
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
    // The waiting task itself, without a coroutine of our own around it.
    return Core::awaitCallback<JSON::Value>(std::move(start));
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

    const QString id = Core::newRequestIdentifier();
    m_callbacks.insert(id, std::move(callback));

    QByteArray message;
    try {
        requireEncodable(params);
        // The members in the writer's own (sorted) order, without copying the params
        // into a request object first.
        const QByteArray paramsText = JSON::write(params);
        message.reserve(52 + id.size() + method.size() + paramsText.size());
        message.append(R"({"id":)");
        appendQuoted(message, id);
        message.append(R"(,"jsonrpc":"2.0","method":)");
        appendQuoted(message, method);
        message.append(R"(,"params":)").append(paramsText).append('}');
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

    Core::Completion<JSON::Value> callback;
    std::optional<Core::Result<JSON::Value>> answer;
    try {
        const JSON::Document message(bytes);
        const JSON::Reader reader = message.root();
        const JSON::ObjectReader object = reader.object();
        const QString version = object.required<QString>("jsonrpc");
        // A notification answers no request: the pending ones are not its business.
        if (version == QLatin1String("2.0") && !object.contains("id")) {
            if (const auto method = object.optional<QString>("method")) {
                logNotification(*method);
                return;
            }
        }
        const QString id = object.required<QString>("id");
        if (version != QLatin1String("2.0"))
            throw Error(Error::Case::internalInconsistency);
        callback = m_callbacks.take(id);
        if (!callback)
            return; // not ours, or answered before
        answer.emplace(responseOutcome(object));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (callback)
            callback(Core::Result<JSON::Value>::failure(error));
        failAll(error);
        return;
    }
    callback(std::move(*answer));
}

void Version2::logNotification(const QString& method)
{
    // A speaker may notify many times a second: each method is reported once, then
    // only at trace level, so the log is not flooded. Repeats are the common case and
    // their line is mostly filtered out, so it is built only when written.
    if (rememberNotificationMethod(method)) {
        NLOG_AT(logger(), Logging::Level::error, receiveFunction,
                QStringLiteral("Ignoring notification %1; further ones are logged at trace level")
                    .arg(shownName(method)));
        return;
    }
    NLOG_AT(logger(), Logging::Level::trace, receiveFunction,
            QStringLiteral("Ignoring notification %1").arg(shownName(method)));
}

bool Version2::rememberNotificationMethod(const QString& method)
{
    // The methods are the peer's to choose, so only so many are remembered.
    if (m_notifiedMethods.size() + m_notifiedLongMethods.size() >= maximumRememberedNotifications)
        return false;
    if (method.size() <= shownMethodLength) {
        if (m_notifiedMethods.contains(method))
            return false;
        m_notifiedMethods.insert(method);
        return true;
    }
    // A long name is remembered by its length and a hash under the process's random
    // seed, never whole: a peer can neither fill the memory with names nor make two
    // of them meet.
    const LongMethodKey key{method.size(), qHash(QStringView(method), QHashSeed::globalSeed())};
    if (m_notifiedLongMethods.contains(key))
        return false;
    m_notifiedLongMethods.insert(key);
    return true;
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
