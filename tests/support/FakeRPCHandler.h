#pragma once

// A JSON-RPC handler without a peer, for tests of what calls one: it records every
// call and answers from a function of the call (which may throw to fail it).

#include "JSON-RPC/JSONRPCHandler.h"

#include <QList>

#include <functional>

namespace TestSupport {

class FakeRPCHandler final : public JSONRPCHandler {
public:
    struct Call {
        QString method;
        JSON::Value params;
        QString expectedResultType;
    };
    // Gives the raw "result", or throws the call's failure.
    using Answer = std::function<JSON::Value(const Call& call)>;

    explicit FakeRPCHandler(Answer answer) : m_answer(std::move(answer)) {}

    // An answer that always gives the same result.
    static Answer result(JSON::Value result);

    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params,
                                      QString expectedResultType) override;

    QList<Call> calls;

private:
    Answer m_answer;
};

} // namespace TestSupport
