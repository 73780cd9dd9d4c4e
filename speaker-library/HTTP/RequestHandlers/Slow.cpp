/*
 * Holds each request back for a fixed delay through an injected sleep function. It then passes the
 * request and its cancellation token to the backing handler and returns that reply as is.
 */
#include "HTTP/RequestHandlers/Slow.h"

#include <cmath>

namespace HTTP::RequestHandlers {

namespace {

std::uint64_t nanoseconds(double seconds)
{
    // Truncates toward zero, so 0.0015 s gives 1500000 ns. A result of -0.0 passes the check and
    // becomes 0.
    const double value = std::trunc(seconds * 1e9);
    Q_ASSERT(std::isfinite(value) && value >= 0.0 && value < 18446744073709551616.0);
    return value > 0.0 ? static_cast<std::uint64_t>(value) : 0;
}

} // namespace

Slow::Slow(std::shared_ptr<HTTPRequestHandler> backingHandler, double delay, Core::Sleep sleep)
    : m_backingHandler(std::move(backingHandler)), m_delayNanoseconds(nanoseconds(delay)), m_sleep(std::move(sleep))
{
    Q_ASSERT(m_backingHandler);
}

QCoro::Task<HTTPReply> Slow::handleRequest(HTTPRequest request, Core::CancellationToken cancellation)
{
    const std::shared_ptr<HTTPRequestHandler> backing = m_backingHandler;
    // The delay is capped at the largest signed nanosecond count, then truncated to milliseconds,
    // so 1500000 ns sleeps 1 ms.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
            m_delayNanoseconds, static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count())))));
    co_await m_sleep(delay, cancellation);
    co_return co_await backing->handleRequest(std::move(request), std::move(cancellation));
}

} // namespace HTTP::RequestHandlers
