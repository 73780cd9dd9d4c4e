#pragma once

#include "Core/MainThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Keeps at most one update in flight: a value that arrives while one runs waits,
// only the newest waiting value is kept, and it goes out when the running update
// completes. Lives on the main thread, owned through a shared pointer; only the
// completion may be called from any thread.
template <typename Value>
class SynchronousUpdater : public std::enable_shared_from_this<SynchronousUpdater<Value>> {
public:
    using Completion = std::function<void()>;
    // Starts one update; calls the completion exactly once when it has ended,
    // successfully or not, from any thread.
    using UpdateHandler = std::function<void(const Value&, Completion)>;

    static std::shared_ptr<SynchronousUpdater> create(UpdateHandler updateHandler)
    {
        return std::shared_ptr<SynchronousUpdater>(new SynchronousUpdater(std::move(updateHandler)));
    }
    SynchronousUpdater(const SynchronousUpdater&) = delete;
    SynchronousUpdater& operator=(const SynchronousUpdater&) = delete;

    bool isApplyingUpdate() const { return m_isApplyingUpdate; }
    const std::optional<Value>& pendingValue() const { return m_pendingValue; }

    // Main thread. Starts the update before returning when none runs; otherwise the
    // value replaces whatever was waiting.
    void update(const Value& value)
    {
        if (m_isApplyingUpdate) {
            m_pendingValue = value;
            return;
        }
        apply(value);
    }

private:
    explicit SynchronousUpdater(UpdateHandler updateHandler) : m_updateHandler(std::move(updateHandler)) {}

    void apply(const Value& value)
    {
        m_isApplyingUpdate = true;
        m_updateHandler(value, completion());
    }

    // Keeps the updater alive until its step on the main thread has run. A second
    // call of the same completion is ignored: it would end a newer update early.
    Completion completion()
    {
        auto called = std::make_shared<std::atomic<bool>>(false);
        return [self = this->shared_from_this(), called] {
            if (called->exchange(true))
                return;
            Core::MainThread::post([self] { self->completeUpdate(); });
        };
    }

    void completeUpdate()
    {
        m_isApplyingUpdate = false;
        if (!m_pendingValue)
            return;
        const Value next = std::move(*m_pendingValue);
        m_pendingValue.reset();
        apply(next);
    }

    UpdateHandler m_updateHandler;
    bool m_isApplyingUpdate = false;
    std::optional<Value> m_pendingValue;
};
