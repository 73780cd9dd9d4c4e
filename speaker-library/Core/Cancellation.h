#pragma once

#include "Core/Error.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Core {

// Thrown by work that stops because it was cancelled.
class CancelledError : public Error {
public:
    QString typeName() const override { return QStringLiteral("CancellationError"); }
};

// A shared flag that asks work to stop. Copies share the flag; cancelling is
// thread-safe and happens once.
class CancellationToken {
public:
    CancellationToken();

    void cancel();
    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // Runs the handler once when the token is cancelled (at once, on this thread,
    // when it already is). Returns an id for removeHandler.
    int onCancel(std::function<void()> handler) const;
    // Forgets a handler that has not started running.
    void removeHandler(int id) const;

private:
    struct State {
        mutable std::mutex mutex;
        bool cancelled = false;
        int nextId = 1;
        std::map<int, std::function<void()>> handlers;
    };
    std::shared_ptr<State> m_state;
};

} // namespace Core
