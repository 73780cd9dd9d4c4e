#pragma once

#include "Core/Subscription.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace Core {

// What a publisher hands each subscriber: values, then at most one completion
// (a null failure means the stream finished normally).
template <typename T>
struct Observer {
    std::function<void(const T&)> receive;
    std::function<void(std::exception_ptr)> complete;
};

namespace detail {

// Stands in front of the handlers of one sink and makes cancelling thread-safe: a
// cancel waits for a delivery running on another thread, and once it returns the
// handlers are never called again. A handler may cancel its own subscription (the
// handler is released when its delivery ends). After completion or cancellation
// the gate ends what it was subscribed to upstream. Deliveries to one sink never
// overlap.
template <typename T>
class Gate {
public:
    explicit Gate(Observer<T> observer) : m_observer(std::move(observer)) {}

    void receive(const T& value)
    {
        std::unique_lock lock(m_delivery);
        if (!m_active.load())
            return;
        {
            Depth depth(m_depth);
            if (m_observer.receive)
                m_observer.receive(value);
        }
        releaseIfEnded(lock);
    }

    void complete(std::exception_ptr failure)
    {
        {
            std::unique_lock lock(m_delivery);
            if (!m_active.exchange(false))
                return;
            {
                Depth depth(m_depth);
                if (m_observer.complete)
                    m_observer.complete(failure);
            }
            releaseIfEnded(lock);
        }
        endUpstream();
    }

    void cancel()
    {
        m_active.store(false);
        {
            std::unique_lock lock(m_delivery);
            releaseIfEnded(lock);
        }
        endUpstream();
    }

    // The subscription upstream of this gate; ended at once when the gate already is.
    void setUpstream(Subscription upstream)
    {
        std::unique_lock lock(m_upstreamMutex);
        if (m_upstreamEnded) {
            lock.unlock();
            upstream.cancel();
            return;
        }
        m_upstream = std::move(upstream);
    }

    bool isActive() const { return m_active.load(); }

private:
    struct Depth {
        explicit Depth(int& depth) : m_depth(depth) { ++m_depth; }
        ~Depth() { --m_depth; }
        int& m_depth;
    };

    void releaseIfEnded(std::unique_lock<std::recursive_mutex>& lock)
    {
        if (m_active.load() || m_depth > 0)
            return;
        // Destroyed outside the lock: the handlers may own subscriptions of their own.
        Observer<T> released = std::exchange(m_observer, {});
        lock.unlock();
    }

    void endUpstream()
    {
        Subscription upstream;
        {
            std::lock_guard lock(m_upstreamMutex);
            m_upstreamEnded = true;
            upstream = std::move(m_upstream);
        }
        upstream.cancel();
    }

    std::recursive_mutex m_delivery;
    std::atomic<bool> m_active { true };
    int m_depth = 0; // guarded by m_delivery
    Observer<T> m_observer; // guarded by m_delivery

    std::mutex m_upstreamMutex;
    bool m_upstreamEnded = false;
    Subscription m_upstream;
};

} // namespace detail

// A typed stream of values that subscribers follow: subjects publish, operators
// transform. Delivery is synchronous on the sending thread unless an operator moves
// it to the main thread (receiveOnMain, timeout, throttleLatest). Subscribing and
// cancelling are thread-safe. A Publisher is a cheap, copyable value.
template <typename T>
class Publisher {
public:
    using Output = T;
    using SubscribeFunction = std::function<Subscription(Observer<T>)>;

    // A publisher that never publishes.
    Publisher() : Publisher([](Observer<T>) { return Subscription(); }) {}
    explicit Publisher(SubscribeFunction subscribe)
        : m_subscribe(std::make_shared<const SubscribeFunction>(std::move(subscribe)))
    {
    }

    // Follows the stream until the returned subscription ends.
    Subscription sink(std::function<void(const T&)> onValue,
                      std::function<void(std::exception_ptr)> onCompletion = {}) const
    {
        auto gate = std::make_shared<detail::Gate<T>>(Observer<T> { std::move(onValue), std::move(onCompletion) });
        gate->setUpstream(subscribe(Observer<T> {
            [gate](const T& value) { gate->receive(value); },
            [gate](std::exception_ptr failure) { gate->complete(failure); },
        }));
        return Subscription([gate] { gate->cancel(); });
    }

    // The raw subscription that operators build on; handlers are called unguarded.
    Subscription subscribe(Observer<T> observer) const { return (*m_subscribe)(std::move(observer)); }

    // --- Operators (PublisherOperators.h) ---

    // Each value transformed.
    template <typename Function>
    auto map(Function transform) const -> Publisher<std::decay_t<std::invoke_result_t<Function, const T&>>>;
    // Each value transformed, absent results dropped (transform returns std::optional).
    template <typename Function>
    auto compactMap(Function transform) const
        -> Publisher<typename std::decay_t<std::invoke_result_t<Function, const T&>>::value_type>;
    // Only the values for which the predicate holds.
    Publisher filter(std::function<bool(const T&)> predicate) const;
    // Skips the first count values.
    Publisher dropFirst(int count = 1) const;
    // Drops a value equal to the one delivered before it.
    Publisher removeDuplicates() const;
    Publisher removeDuplicates(std::function<bool(const T&, const T&)> equal) const;
    // The first value, then the stream finishes.
    Publisher first() const;
    // Values and completion delivered on the main thread, on a later turn of its loop.
    Publisher receiveOnMain() const;
    // As receiveOnMain, but a value that arrives while an earlier one still waits
    // for its turn replaces it: a follower of state that only needs the newest value
    // costs one hop per turn, however many values a turn publishes.
    Publisher receiveLatestOnMain() const;
    // Fails with the given failure when no value (or completion) arrives within the
    // interval, measured by a main-thread timer from subscribing and from each value.
    // Delivers on the main thread.
    Publisher timeout(std::chrono::milliseconds interval, std::exception_ptr failure) const;
    // At most one value per interval, always ending with the newest, on the main
    // thread: a value arriving while no interval runs goes out at once and starts
    // one; later ones replace each other until the interval ends.
    Publisher throttleLatest(std::chrono::milliseconds interval) const;
    // Follows the publisher that each value maps to, all at once, merged; finishes
    // when this stream and every inner one have finished.
    template <typename Function>
    auto flatMap(Function transform) const -> std::invoke_result_t<Function, const T&>;
    // This stream's and the other's values, merged.
    Publisher merge(Publisher other) const;
    // Follows only the newest inner publisher (for a publisher of publishers).
    auto switchToLatest() const -> T
        requires requires { typename T::Output; };

private:
    std::shared_ptr<const SubscribeFunction> m_subscribe;
};

} // namespace Core

#include "Core/PublisherOperators.h"
