#pragma once

// A JSON-RPC handler that speaks to no peer itself: each call waits, at most a fixed
// time, until the publisher offers a handler (null ones are passed over; one it holds
// already is taken at once on the main thread, else on its next turn), and is then
// forwarded to it. The answer of a forwarded call is awaited for the same time again.
// So every call ends exactly once: with the forwarded call's outcome, or with
// TimeoutRPCHandler::Error (transient) when no handler came in time, the publisher
// finished without one, or no answer came in time. Calls wait independently; the
// clocks run on the main thread. Nothing throws on the way of a call that is answered.

#include "Core/Publisher.h"
#include "Core/Sleep.h"
#include "Errors/AttributedError.h"
#include "JSON-RPC/JSONRPCHandler.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TimeoutRPCHandler final : public JSONRPCHandler {
public:
    class Error : public AttributedError {
    public:
        enum class Case { timeout };

        explicit Error(Case errorCase = Case::timeout) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }

        QString typeName() const override { return QStringLiteral("Error"); }
        QString description() const override { return QStringLiteral("TimeoutRPCHandler.Error.timeout"); }
        ErrorAttributes attributes() const override { return ErrorAttributes::transient(); }

        friend bool operator==(const Error& a, const Error& b) { return a.m_case == b.m_case; }

    private:
        Case m_case;
    };

    using HandlerPublisher = Core::Publisher<std::shared_ptr<JSONRPCHandler>>;
    // The handler the publisher would offer a new subscriber at once, or null when it
    // would offer none (or the answer is not known). Called on the main thread only.
    using OfferedHandler = std::function<std::shared_ptr<JSONRPCHandler>()>;

    // timeoutSeconds must be finite; it is truncated to whole milliseconds. Both waits
    // of every call run on the main thread's timers, or on the sleep when one is given.
    // With offeredHandler, a call on the main thread that finds a handler there takes it
    // without subscribing to the publisher: the same handler, for less work.
    TimeoutRPCHandler(HandlerPublisher handlerPublisher, double timeoutSeconds,
                      std::optional<Core::Sleep> sleep = std::nullopt, OfferedHandler offeredHandler = {});

    // Seconds as whole milliseconds, truncated toward zero: 0.0015 gives 1, 0.0004 gives 0.
    static std::chrono::milliseconds milliseconds(double seconds);

    std::chrono::milliseconds timeout() const { return m_timeout; }

    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params,
                                      QString expectedResultType) override;

private:
    HandlerPublisher m_handlerPublisher;
    std::chrono::milliseconds m_timeout;
    std::optional<Core::Sleep> m_sleep;
    OfferedHandler m_offeredHandler;
};
