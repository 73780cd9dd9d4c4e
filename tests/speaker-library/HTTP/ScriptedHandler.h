/*
 * makeReply builds a minimal reply from a status, a body and a URL. ScriptedHandler records each
 * request under a mutex and then calls its answer function with the request and a zero-based call
 * index. The index is the number of requests received before this one and is taken under the same
 * lock as the append. Concurrent requests therefore each get a distinct index.
 */
#pragma once

// A backing handler for decorator tests: answers every request through a function
// (which may throw) and records what it received.

#include "HTTP/HTTPRequestHandler.h"

#include <QList>

#include <functional>
#include <mutex>

inline HTTPReply makeReply(int status, QByteArray body = {},
                           QUrl url = QUrl(QStringLiteral("https://127.0.0.1/")))
{
    return HTTPReply{std::move(body), HTTPResponse{std::move(url), status, {}}};
}

class ScriptedHandler : public HTTPRequestHandler {
public:
    using Answer = std::function<HTTPReply(const HTTPRequest&, int call)>;

    explicit ScriptedHandler(Answer answer) : m_answer(std::move(answer)) {}
    // Answers with the statuses in turn, repeating the last one.
    static std::shared_ptr<ScriptedHandler> statuses(QList<int> statuses)
    {
        return std::make_shared<ScriptedHandler>([statuses](const HTTPRequest&, int call) {
            // Indexes past the end of the list clamp to the last entry. Example: statuses({503,
            // 503, 200}) answers 503, 503, 200, 200, and so on.
            return makeReply(statuses[std::min<qsizetype>(call, statuses.size() - 1)], "answer");
        });
    }

    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request, Core::CancellationToken = {}) override
    {
        int call = 0;
        {
            std::lock_guard lock(m_mutex);
            call = static_cast<int>(m_received.size());
            m_received.append(request);
        }
        // The answer runs outside the lock, so it may take time or throw without blocking other
        // requests. A throw ends the returned task with that exception.
        co_return m_answer(request, call);
    }

    QList<HTTPRequest> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    int count() const { return static_cast<int>(received().size()); }

private:
    Answer m_answer;
    mutable std::mutex m_mutex;
    QList<HTTPRequest> m_received;
};
