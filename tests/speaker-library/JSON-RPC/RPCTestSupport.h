#pragma once

#include "JSON-RPC/JSONRPCHandler.h"

#include "TestSupport.h"

#include <QString>

#include <exception>
#include <functional>

namespace RPCTest {

// The failure a task ends with, as E; fails the test when it succeeds or fails otherwise.
template <typename E, typename T>
E failureOf(QCoro::Task<T> task)
{
    try {
        TestSupport::runTask(std::move(task));
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed with another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "succeeded";
    throw std::runtime_error("expected a failure");
}

// A handler whose answer the test gives as a function of method and params.
class StubHandler final : public JSONRPCHandler {
public:
    using Answer = std::function<JSON::Value(const QString& method, const JSON::Value& params)>;
    explicit StubHandler(Answer answer) : m_answer(std::move(answer)) {}

    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params,
                                      QString expectedResultType) override
    {
        lastExpectedResultType = expectedResultType;
        ++calls;
        co_return m_answer(method, params);
    }

    QString lastExpectedResultType;
    int calls = 0;

private:
    Answer m_answer;
};

} // namespace RPCTest
