/*
 * The fake and its handler's rule share one State through a shared_ptr. A script set, or the
 * requests read, through the fake therefore apply to requests routed through handler(), from any
 * thread, under the mutex. Tests set an answer or a failure before sending and read requests()
 * afterwards. Until a test sets a script, every request gets status 200 and {}.
 */
#pragma once

// The HTTP fake of the cloud client's fast tests: a PolicyBased chain whose one rule
// records every request and answers it from a script, with no network. Anything that
// slips past the rule fails loudly.

#include "HTTP/HTTPRequestHandler.h"
#include "HTTP/RequestHandlers/PolicyBased.h"
#include "HTTP/RequestHandlers/PolicyList.h"

#include <QList>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace CloudTests {

class ScriptedHTTP {
public:
    using Script = std::function<Core::Result<HTTPReply>(const HTTPRequest&)>;

    ScriptedHTTP() : m_state(std::make_shared<State>())
    {
        answer(200, "{}");
        Policy rule{
            [](const HTTPRequest&) { return true; },
            Policy::Map::request([state = m_state](const HTTPRequest& request,
                                                   const Policy::Completion& completion) {
                // The script is copied under the lock and called after the lock is released, so a
                // slow script does not block setScript or requests(), and a later setScript does
                // not change the answer of a request already recorded.
                Script script;
                {
                    std::lock_guard lock(state->mutex);
                    state->requests.append(request);
                    script = state->script;
                }
                completion(script(request));
            }),
            Policy::Lifetime::perpetual()};
        // The one rule matches every request and is perpetual; Unreachable sits behind the rule
        // list only as the fallback that throws.
        m_handler = std::make_shared<HTTP::RequestHandlers::PolicyBased>(
            std::make_shared<PolicyList>(QList<Policy>{rule}), std::make_shared<Unreachable>());
    }

    std::shared_ptr<HTTPRequestHandler> handler() const { return m_handler; }

    void setScript(Script script)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->script = std::move(script);
    }

    // Every request from now on gets this HTTP answer.
    void answer(int status, QByteArray body = {}, HTTPHeaderFields headers = {})
    {
        // Status, body and headers are captured by value, so each reply is fixed when answer is
        // called; the response echoes the request's URL.
        setScript([=](const HTTPRequest& request) {
            return Core::Result<HTTPReply>::success(
                HTTPReply{body, HTTPResponse{request.url, status, headers}});
        });
    }

    // An answer whose response is not an HTTP response.
    void answerWithoutHTTP(QByteArray body)
    {
        setScript([=](const HTTPRequest& request) {
            return Core::Result<HTTPReply>::success(
                HTTPReply{body, HTTPResponse{request.url, std::nullopt, {}}});
        });
    }

    void fail(std::exception_ptr error)
    {
        setScript([=](const HTTPRequest&) { return Core::Result<HTTPReply>::failure(error); });
    }

    QList<HTTPRequest> requests() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->requests;
    }

private:
    class Unreachable : public HTTPRequestHandler {
    public:
        using HTTPRequestHandler::handleRequest;
        // The co_return makes this a coroutine, so the throw is stored in the task and raised when
        // the task is awaited, not when handleRequest is called.
        QCoro::Task<HTTPReply> handleRequest(HTTPRequest, Core::CancellationToken) override
        {
            throw std::logic_error("a request went past the scripted rule");
            co_return HTTPReply{};
        }
    };

    // All three members are read and written only under mutex; script is replaced whole by
    // setScript.
    struct State {
        std::mutex mutex;
        QList<HTTPRequest> requests;
        Script script;
    };

    std::shared_ptr<State> m_state;
    std::shared_ptr<HTTPRequestHandler> m_handler;
};

} // namespace CloudTests
