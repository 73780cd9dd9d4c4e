#pragma once

#include "Core/Publisher.h"
#include "Core/SubscriberList.h"

namespace Core {

// Hands each value sent to the subscribers present at that moment; keeps nothing.
template <typename T>
class PassthroughSubject {
public:
    PassthroughSubject() : m_subscribers(std::make_shared<detail::SubscriberList<T>>()) {}
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    // Delivers synchronously, on this thread, before returning.
    void send(const T& value) const { m_subscribers->send(value); }
    // Ends the stream (with a failure, when given); later sends are dropped and later
    // subscribers get the completion at once.
    void complete(std::exception_ptr failure = nullptr) const { m_subscribers->complete(failure); }

    Publisher<T> publisher() const
    {
        return Publisher<T>([subscribers = m_subscribers](Observer<T> observer) {
            return subscribers->add(std::move(observer), [] { return std::optional<T>(); });
        });
    }
    std::size_t subscriberCount() const { return m_subscribers->count(); }

private:
    std::shared_ptr<detail::SubscriberList<T>> m_subscribers;
};

} // namespace Core
