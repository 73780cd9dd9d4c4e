/*
 * callJSON records each call before asking the answer function, so a call whose answer throws is
 * still recorded, and the throw becomes the task's failure.
 */
#include "FakeRPCHandler.h"

namespace TestSupport {

FakeRPCHandler::Answer FakeRPCHandler::result(JSON::Value result)
{
    return [result = std::move(result)](const Call&) { return result; };
}

QCoro::Task<JSON::Value> FakeRPCHandler::callJSON(QString method, JSON::Value params,
                                                  QString expectedResultType)
{
    calls.append({ std::move(method), std::move(params), std::move(expectedResultType) });
    co_return m_answer(calls.last());
}

} // namespace TestSupport
