/*
 * Keeps the flag and the pending handlers in one state that every copy of a token shares, guarded
 * by its mutex.
 */
#include "Core/Cancellation.h"

namespace Core {

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>())
{
}

void CancellationToken::cancel()
{
    std::map<int, std::function<void()>> handlers;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        // Handlers leave the map under the lock and run after it is released, so a handler may
        // call onCancel or removeHandler without a deadlock, and each runs once.
        handlers.swap(m_state->handlers);
    }
    for (auto& [id, handler] : handlers)
        handler();
}

bool CancellationToken::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

int CancellationToken::onCancel(std::function<void()> handler) const
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const int id = m_state->nextId++;
            m_state->handlers.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    // Ids start at 1, so 0 names no stored handler, and removeHandler(0) does nothing.
    return 0;
}

void CancellationToken::removeHandler(int id) const
{
    // Declared before the lock, so the removed handler is destroyed only after the mutex has been
    // released.
    std::function<void()> removed;
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->handlers.find(id);
    if (found != m_state->handlers.end()) {
        removed = std::move(found->second);
        m_state->handlers.erase(found);
    }
}

} // namespace Core
