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

} // namespace RPCTest
