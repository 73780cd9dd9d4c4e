#pragma once

// An HTTP peer without a network, for code that sends through an HTTPRequestHandler:
// a PolicyBased handler whose rules answer by method and path. Requests no rule
// takes fail with URLError(cannotConnectToHost) and are kept as unexpected.

#include "HTTP/HTTPRequestHandler.h"
#include "HTTP/RequestHandlers/Policy.h"
#include "HTTP/RequestHandlers/PolicyList.h"

#include <QList>

#include <exception>
#include <memory>

namespace TestSupport {

class HTTPFake {
public:
    HTTPFake();
    ~HTTPFake();

    // The handler to hand to the code under test.
    std::shared_ptr<HTTPRequestHandler> handler() const { return m_handler; }
    const std::shared_ptr<PolicyList>& policyList() const { return m_policyList; }

    // Answers "METHOD /path" (the path without query) with the status, body and
    // header fields, for the requests the lifetime allows.
    void answer(const QString& method, const QString& path, int status, QByteArray body = {},
                HTTPHeaderFields headerFields = {}, Policy::Lifetime lifetime = Policy::Lifetime::perpetual());
    // Fails "METHOD /path" with the error.
    void fail(const QString& method, const QString& path, std::exception_ptr error,
              Policy::Lifetime lifetime = Policy::Lifetime::perpetual());

    // Every request sent, in order; and those no rule took.
    QList<HTTPRequest> requests() const;
    QList<HTTPRequest> unexpected() const;
    // Requests sent whose answer has not reached the sender yet.
    int unanswered() const;

    struct Record;

private:
    std::shared_ptr<Record> m_record;
    std::shared_ptr<PolicyList> m_policyList;
    std::shared_ptr<HTTPRequestHandler> m_handler;
};

} // namespace TestSupport
