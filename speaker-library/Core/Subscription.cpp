/*
 * Moves, cancels and collects subscription handles. Cancelling swaps the stored callback out
 * before calling it, so a second cancel, or one reentered from that callback, finds nothing to
 * run.
 */
#include "Core/Subscription.h"

namespace Core {

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // The subscription this held ends before it takes over the other's.
        cancel();
        m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
}

void Subscription::cancel()
{
    if (auto cancel = std::exchange(m_cancel, {}))
        cancel();
}

void Subscription::store(SubscriptionSet& set) &&
{
    set.insert(std::move(*this));
}

SubscriptionSet& SubscriptionSet::operator=(SubscriptionSet&& other) noexcept
{
    if (this != &other) {
        clear();
        m_subscriptions = std::move(other.m_subscriptions);
    }
    return *this;
}

void SubscriptionSet::clear()
{
    // A cancelled subscriber may touch the set again: empty it first.
    auto subscriptions = std::move(m_subscriptions);
    m_subscriptions.clear();
    while (!subscriptions.empty()) {
        // Taking from the back cancels the newest first.
        subscriptions.back().cancel();
        subscriptions.pop_back();
    }
}

} // namespace Core
