#pragma once

#include "Core/Publisher.h"
#include "Core/SubscriberList.h"

#include <cstdint>

namespace Core {

// A property that tells its subscribers about each new value before storing it:
// a subscriber that reads value() during its delivery still sees the old value.
// A new subscriber first gets the newest value. Owners write from one thread.
template <typename T>
class Published {
public:
    explicit Published(T initial = T())
        : m_state(std::make_shared<State>(std::move(initial)))
    {
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T value() const
    {
        return m_state->subscribers->locked([&] { return m_state->stored; });
    }
    // What a new subscriber gets first: during a delivery the value being delivered,
    // otherwise the same as value().
    T latest() const
    {
        return m_state->subscribers->locked([&] { return m_state->newest; });
    }

    // Delivers the value synchronously on this thread, then stores it; also when it
    // equals the one before.
    void set(T value)
    {
        const auto sequence = m_state->subscribers->locked([&] {
            m_state->newest = value;
            return ++m_state->sequence;
        });
        m_state->subscribers->send(value);
        m_state->subscribers->locked([&] {
            // A subscriber that set a newer value meanwhile keeps it.
            if (m_state->sequence == sequence)
                m_state->stored = std::move(value);
        });
    }
    Published& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    Publisher<T> publisher() const
    {
        return Publisher<T>([state = m_state](Observer<T> observer) {
            return state->subscribers->add(std::move(observer), [&] { return std::optional<T>(state->newest); });
        });
    }

private:
    struct State {
        explicit State(T initial) : stored(initial), newest(std::move(initial)) {}
        T stored; // what value() reads
        T newest; // what a new subscriber gets first: the value being delivered, if any
        std::uint64_t sequence = 0;
        std::shared_ptr<detail::SubscriberList<T>> subscribers = std::make_shared<detail::SubscriberList<T>>();
    };
    std::shared_ptr<State> m_state;
};

} // namespace Core
