/*
 * Builds the fake as a chain of handlers. Recording logs each request and counts it as in flight,
 * then passes it to a PolicyBased handler over the shared policy list; that handler's fallback,
 * Unexpected, logs the request and throws. answer() and fail() append policies that match a method
 * and an exact path. HTTPFake and both handlers share the Record by pointer, so the logs outlive
 * whichever of them goes first, and every read and write of the Record happens under its mutex.
 */
#include "HTTPFake.h"

#include "Errors/URLError.h"
#include "HTTP/RequestHandlers/PolicyBased.h"

#include <mutex>

namespace TestSupport {

struct HTTPFake::Record {
    // The mutex is mutable so that the const getters can lock it.
    mutable std::mutex mutex;
    QList<HTTPRequest> requests;
    QList<HTTPRequest> unexpected;
    // Goes up when Recording receives a request and down when that request's coroutine ends.
    int unanswered = 0;
};

namespace {

class Recording final : public HTTPRequestHandler {
public:
    Recording(std::shared_ptr<HTTPFake::Record> record, std::shared_ptr<HTTPRequestHandler> backing)
        : m_record(std::move(record)), m_backing(std::move(backing))
    {
    }
    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request, Core::CancellationToken cancellation) override
    {
        {
            std::lock_guard lock(m_record->mutex);
            m_record->requests.append(request);
            // The request is counted before the coroutine suspends, so an answer that is still
            // pending shows up in unanswered().
            ++m_record->unanswered;
        }
        // Answered's destructor runs however the coroutine ends: on a normal return, when the
        // backing handler throws, or when the frame is destroyed while suspended.
        const Answered answered{m_record};
        // This local shared_ptr keeps the backing handler alive while its task is pending.
        const std::shared_ptr<HTTPRequestHandler> backing = m_backing;
        co_return co_await backing->handleRequest(std::move(request), std::move(cancellation));
    }

private:
    // Counts the request as answered when the coroutine ends, however it ends.
    struct Answered {
        std::shared_ptr<HTTPFake::Record> record;
        ~Answered()
        {
            std::lock_guard lock(record->mutex);
            --record->unanswered;
        }
    };

    std::shared_ptr<HTTPFake::Record> m_record;
    std::shared_ptr<HTTPRequestHandler> m_backing;
};

class Unexpected final : public HTTPRequestHandler {
public:
    explicit Unexpected(std::shared_ptr<HTTPFake::Record> record) : m_record(std::move(record)) {}
    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request, Core::CancellationToken) override
    {
        {
            std::lock_guard lock(m_record->mutex);
            m_record->unexpected.append(request);
        }
        // The request is logged as unexpected first; the sender then sees a connection failure.
        throw URLError(URLError::cannotConnectToHost,
                       QStringLiteral("no fake answer for ") + request.method + u' ' + request.description());
        // This co_return never runs, but it makes the function a coroutine, so the exception is
        // delivered through the returned task rather than thrown by the call itself.
        co_return HTTPReply{};
    }

private:
    std::shared_ptr<HTTPFake::Record> m_record;
};

Policy::Filter matching(const QString& method, const QString& path)
{
    return [method, path](const HTTPRequest& request) {
        // Only the path is compared, not the query, and the comparison is exact: "/a" does not
        // match "/a/".
        return request.method == method && request.url.path() == path;
    };
}

} // namespace

HTTPFake::HTTPFake()
    : m_record(std::make_shared<Record>()),
      m_policyList(std::make_shared<PolicyList>()),
      m_handler(std::make_shared<Recording>(
          m_record, std::make_shared<HTTP::RequestHandlers::PolicyBased>(m_policyList,
                                                                          std::make_shared<Unexpected>(m_record))))
{
}

HTTPFake::~HTTPFake()
{
    // Requests still in flight keep the rules alive: let their thread take up what was
    // sent so far while the application runs (after the last test it would find no
    // thread pool to answer on).
    if (m_policyList)
        m_policyList->policies();
}

void HTTPFake::answer(const QString& method, const QString& path, int status, QByteArray body,
                      HTTPHeaderFields headerFields, Policy::Lifetime lifetime)
{
    m_policyList->append(Policy{
        matching(method, path),
        Policy::Map::request([status, body, headerFields](const HTTPRequest& request, const Policy::Completion& completion) {
            // The response carries the URL of the request it answers.
            completion(Core::Result<HTTPReply>::success(HTTPReply{body, HTTPResponse{request.url, status, headerFields}}));
        }),
        lifetime});
}

void HTTPFake::fail(const QString& method, const QString& path, std::exception_ptr error, Policy::Lifetime lifetime)
{
    m_policyList->append(Policy{
        matching(method, path),
        Policy::Map::request([error](const HTTPRequest&, const Policy::Completion& completion) {
            // Every request matched within the lifetime receives the same error object.
            completion(Core::Result<HTTPReply>::failure(error));
        }),
        lifetime});
}

QList<HTTPRequest> HTTPFake::requests() const
{
    std::lock_guard lock(m_record->mutex);
    // Returns a copy taken under the lock, giving a snapshot that concurrent appends cannot
    // change.
    return m_record->requests;
}

QList<HTTPRequest> HTTPFake::unexpected() const
{
    std::lock_guard lock(m_record->mutex);
    return m_record->unexpected;
}

int HTTPFake::unanswered() const
{
    std::lock_guard lock(m_record->mutex);
    return m_record->unanswered;
}

} // namespace TestSupport
