#pragma once

#include "Core/Publisher.h"
#include "Core/SubscriberList.h"

namespace Core {

// Holds a value and tells subscribers every value sent, after storing it: a
// subscriber that reads value() during its delivery sees the value delivered. A new
// subscriber first gets the current value. Lives as long as it or a subscription.
template <typename T>
class CurrentValueSubject {
public:
    explicit CurrentValueSubject(T initial)
        : m_state(std::make_shared<State>(std::move(initial)))
    {
    }
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    T value() const
    {
        return m_state->subscribers->locked([&] { return m_state->value; });
    }
    // Stores the value, then delivers it synchronously on this thread, also when it
    // equals the one before.
    void send(T value) const
    {
        m_state->subscribers->locked([&] { m_state->value = value; });
        m_state->subscribers->send(value);
    }

    Publisher<T> publisher() const
    {
        return Publisher<T>([state = m_state](Observer<T> observer) {
            return state->subscribers->add(std::move(observer), [&] { return std::optional<T>(state->value); });
        });
    }
    std::size_t subscriberCount() const { return m_state->subscribers->count(); }

private:
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        T value; // guarded by the subscriber list's lock
        std::shared_ptr<detail::SubscriberList<T>> subscribers = std::make_shared<detail::SubscriberList<T>>();
    };
    std::shared_ptr<State> m_state;
};

} // namespace Core
