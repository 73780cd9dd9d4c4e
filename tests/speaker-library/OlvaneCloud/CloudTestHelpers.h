#pragma once

// Small helpers shared by the cloud client's tests.

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace CloudTests {

inline nlohmann::json parsed(const QByteArray& text)
{
    return nlohmann::json::parse(text.toStdString());
}

// Runs the task and gives the failure of type E it ends with; fails the test when
// it succeeds or fails otherwise.
template <typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        TestSupport::runTask(std::move(task));
        ADD_FAILURE() << "the task succeeded";
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "the task failed otherwise: " << other.what();
    }
    return std::nullopt;
}

} // namespace CloudTests
