#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace Core {

class SubscriptionSet;

// The handle of one subscription to a publisher: cancelling it (or destroying it)
// ends the subscription. Move-only; cancelling twice is harmless.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { cancel(); }

    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // After cancel() returns, the subscriber's handlers are not called again (on any
    // thread): it waits for a delivery running on another thread. A handler may cancel
    // its own subscription; two handlers that cancel each other's subscriptions
    // from two threads at once would wait for each other.
    void cancel();
    bool isActive() const { return static_cast<bool>(m_cancel); }
    // Hands the subscription to a set, which ends it when the set ends.
    void store(SubscriptionSet& set) &&;

private:
    std::function<void()> m_cancel;
};

// The subscriptions a subscriber holds; they end with the set (or clear()).
class SubscriptionSet {
public:
    SubscriptionSet() = default;
    SubscriptionSet(SubscriptionSet&&) = default;
    SubscriptionSet& operator=(SubscriptionSet&& other) noexcept;
    ~SubscriptionSet() { clear(); }

    void insert(Subscription subscription) { m_subscriptions.push_back(std::move(subscription)); }
    // Cancels every subscription, newest first.
    void clear();
    bool isEmpty() const { return m_subscriptions.empty(); }
    std::size_t size() const { return m_subscriptions.size(); }

private:
    std::vector<Subscription> m_subscriptions;
};

} // namespace Core
