#pragma once

#include <QtGlobal>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace Core {

// The outcome of an operation that reports through a callback: a value or a failure.
template <typename T>
class Result {
public:
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(std::exception_ptr error)
    {
        Q_ASSERT(error);
        return Result(std::move(error));
    }
    // The outcome of calling the function: its value, or what it threw.
    template <typename Function>
    static Result capture(Function&& function)
    {
        try {
            return success(std::forward<Function>(function)());
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    bool isSuccess() const { return m_value.has_value(); }
    std::exception_ptr error() const { return m_error; }
    // The value; rethrows the failure.
    const T& value() const&
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }
    T take() &&
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_value);
    }

private:
    explicit Result(T value) : m_value(std::move(value)) {}
    explicit Result(std::exception_ptr error) : m_error(std::move(error)) {}

    std::optional<T> m_value;
    std::exception_ptr m_error;
};

template <>
class Result<void> {
public:
    static Result success() { return Result(nullptr); }
    static Result failure(std::exception_ptr error)
    {
        Q_ASSERT(error);
        return Result(std::move(error));
    }
    template <typename Function>
    static Result capture(Function&& function)
    {
        try {
            std::forward<Function>(function)();
            return success();
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    bool isSuccess() const { return !m_error; }
    std::exception_ptr error() const { return m_error; }
    // Rethrows the failure, if any.
    void value() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }
    void take() && { value(); }

private:
    explicit Result(std::exception_ptr error) : m_error(std::move(error)) {}

    std::exception_ptr m_error;
};

// A callback that receives one outcome.
template <typename T>
using Completion = std::function<void(Result<T>)>;

} // namespace Core
