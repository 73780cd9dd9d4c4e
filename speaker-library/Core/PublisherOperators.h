/*
 * Defines each Publisher operator as a new Publisher whose subscribe function subscribes upstream
 * with an Observer that adapts values and completion before passing them to the downstream
 * Observer. map, compactMap and filter only wrap the handlers. The other operators make a State
 * behind a shared_ptr, guarded by a mutex, anew for each subscription to the returned publisher.
 * Operators that move delivery to the main thread post through MainThread or start timers there,
 * and check an ended flag before each delivery, so nothing reaches a downstream that has already
 * completed or been cancelled. flatMap and merge share MergeState. Handlers are copied under a
 * lock and called after it is released, so a handler can send back into the same operator.
 */
#pragma once

// Definitions of Publisher's operators; included by Publisher.h.

#include "Core/MainThread.h"
#include "Core/MainThreadTimers.h"
#include "Core/Publisher.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace Core {

namespace detail {

// Runs work on the main thread: at once when already there, else on its next turn.
inline void onMainThread(std::function<void()> work)
{
    // On the main thread the work has run by the time this returns; from any other thread it has
    // only been queued.
    if (MainThread::isCurrent())
        work();
    else
        MainThread::post(std::move(work));
}

// A subscription that ends the shared upstream subscription and then runs cleanup.
inline Subscription endingWith(std::shared_ptr<Subscription> upstream, std::function<void()> cleanup = {})
{
    // Cleanup runs before the upstream is cancelled, so the operator's state is already marked
    // ended and a value that upstream still sends during its cancel is dropped by that flag.
    return Subscription([upstream = std::move(upstream), cleanup = std::move(cleanup)] {
        if (cleanup)
            cleanup();
        upstream->cancel();
    });
}

} // namespace detail

// Each subscription to the result subscribes upstream once, and completion passes through
// unchanged. U is decayed, so a transform returning const QString& gives a Publisher<QString>.
// Example: [](int v) { return v * 2; } turns 3 into 6.
template <typename T>
template <typename Function>
auto Publisher<T>::map(Function transform) const
    -> Publisher<std::decay_t<std::invoke_result_t<Function, const T&>>>
{
    using U = std::decay_t<std::invoke_result_t<Function, const T&>>;
    return Publisher<U>([upstream = *this, transform = std::move(transform)](Observer<U> downstream) {
        return upstream.subscribe(Observer<T> {
            [transform, receive = downstream.receive](const T& value) { receive(transform(value)); },
            downstream.complete,
        });
    });
}

template <typename T>
template <typename Function>
auto Publisher<T>::compactMap(Function transform) const
    -> Publisher<typename std::decay_t<std::invoke_result_t<Function, const T&>>::value_type>
{
    using U = typename std::decay_t<std::invoke_result_t<Function, const T&>>::value_type;
    return Publisher<U>([upstream = *this, transform = std::move(transform)](Observer<U> downstream) {
        return upstream.subscribe(Observer<T> {
            [transform, receive = downstream.receive](const T& value) {
                // An empty result drops the value with no signal downstream: returning
                // std::nullopt for odd numbers passes 2 and 4 out of 1, 2, 3, 4.
                if (auto result = transform(value))
                    receive(*result);
            },
            downstream.complete,
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::filter(std::function<bool(const T&)> predicate) const
{
    return Publisher([upstream = *this, predicate = std::move(predicate)](Observer<T> downstream) {
        return upstream.subscribe(Observer<T> {
            [predicate, receive = downstream.receive](const T& value) {
                if (predicate(value))
                    receive(value);
            },
            downstream.complete,
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::dropFirst(int count) const
{
    return Publisher([upstream = *this, count](Observer<T> downstream) {
        // The counter belongs to one subscription, so each subscriber skips its own first count
        // values.
        auto remaining = std::make_shared<std::atomic<int>>(count);
        return upstream.subscribe(Observer<T> {
            [remaining, receive = downstream.receive](const T& value) {
                // fetch_sub returns the old value, and the load stops the counter from being
                // decremented once it has reached zero. With count 2 and values a, b, c, a sees 2
                // and b sees 1, so both are dropped, and c sees 0 and is delivered. A count of
                // zero or less delivers every value.
                if (remaining->load() > 0 && remaining->fetch_sub(1) > 0)
                    return;
                receive(value);
            },
            downstream.complete,
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::removeDuplicates() const
{
    // Compares with T's operator==, so this overload compiles only for types that have one.
    return removeDuplicates([](const T& left, const T& right) { return left == right; });
}

template <typename T>
Publisher<T> Publisher<T>::removeDuplicates(std::function<bool(const T&, const T&)> equal) const
{
    struct State {
        std::mutex mutex;
        // The last value passed on. With values 1, 1, 2, 1 only the second 1 is dropped, because
        // each value is compared with the one just before it.
        std::optional<T> previous;
    };
    return Publisher([upstream = *this, equal = std::move(equal)](Observer<T> downstream) {
        auto state = std::make_shared<State>();
        return upstream.subscribe(Observer<T> {
            [state, equal, receive = downstream.receive](const T& value) {
                {
                    // The compare and the store happen as one step when values arrive from several
                    // threads. receive is called after the lock is released, so a receiver that
                    // sends back into this stream does not try to lock the non-recursive mutex a
                    // second time.
                    std::lock_guard lock(state->mutex);
                    if (state->previous && equal(*state->previous, value))
                        return;
                    state->previous = value;
                }
                receive(value);
            },
            downstream.complete,
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::first() const
{
    return Publisher([upstream = *this](Observer<T> downstream) {
        // Both handlers share the flag, so whichever comes first is the only one that reaches the
        // downstream.
        auto done = std::make_shared<std::atomic<bool>>(false);
        return upstream.subscribe(Observer<T> {
            [done, downstream](const T& value) {
                if (done->exchange(true))
                    return;
                downstream.receive(value);
                // The downstream is completed right after the first value, but upstream is not
                // cancelled here. Later values are dropped by done; a sink's gate ends the
                // upstream when it sees this completion.
                downstream.complete(nullptr);
            },
            [done, complete = downstream.complete](std::exception_ptr failure) {
                if (!done->exchange(true))
                    complete(failure);
            },
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::receiveOnMain() const
{
    return Publisher([upstream = *this](Observer<T> downstream) {
        return upstream.subscribe(Observer<T> {
            [receive = downstream.receive](const T& value) {
                // Values are posted even when they are sent on the main thread. Each value gets
                // its own task with its own copy.
                MainThread::post([receive, value] { receive(value); });
            },
            [complete = downstream.complete](std::exception_ptr failure) {
                MainThread::post([complete, failure] { complete(failure); });
            },
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::receiveLatestOnMain() const
{
    struct State {
        std::mutex mutex;
        std::optional<T> waiting;
    };
    return Publisher([upstream = *this](Observer<T> downstream) {
        auto state = std::make_shared<State>();
        // Swapping leaves waiting empty, so a value that arrives after this point posts a new hop
        // instead of joining one that is already running.
        auto deliver = [state, receive = downstream.receive] {
            std::optional<T> value;
            {
                std::lock_guard lock(state->mutex);
                value.swap(state->waiting);
            }
            if (value)
                receive(*value);
        };
        return upstream.subscribe(Observer<T> {
            [state, deliver](const T& value) {
                bool posted;
                {
                    std::lock_guard lock(state->mutex);
                    // A waiting value means a hop is already queued, and that hop will pick up the
                    // newest value. Only the change from empty to filled posts. Example: values 1,
                    // 2 and 3 sent in one turn post one hop, which delivers 3.
                    posted = state->waiting.has_value();
                    state->waiting = value;
                }
                if (!posted)
                    MainThread::post(deliver);
            },
            // Posted after any waiting value's hop, so it still comes last.
            [complete = downstream.complete](std::exception_ptr failure) {
                MainThread::post([complete, failure] { complete(failure); });
            },
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::timeout(std::chrono::milliseconds interval, std::exception_ptr failure) const
{
    struct State {
        std::mutex mutex;
        bool ended = false;
        // Counts delivered values. A timer acts only if the generation has not changed since it
        // was armed, because each value raises the generation and arms a fresh timer.
        std::uint64_t generation = 0;
        Observer<T> downstream;
    };
    // Starts a timer for the current generation (main thread only); it fails the
    // stream unless a value or the end came first.
    auto arm = [interval, failure](const std::shared_ptr<State>& state, std::uint64_t generation) {
        // The timer uses the application object as its context and keeps state alive until it
        // fires. Example with 100 ms: a value delivered at 60 ms raises the generation to 1. The
        // timer armed at subscribing with 0 then does nothing at 100 ms, and the one armed at 60
        // ms fails the stream at 160 ms unless another value comes first.
        QTimer::singleShot(interval, Qt::PreciseTimer, QCoreApplication::instance(), [state, generation, failure] {
            std::function<void(std::exception_ptr)> complete;
            {
                std::lock_guard lock(state->mutex);
                if (state->ended || state->generation != generation)
                    return;
                state->ended = true;
                // The whole observer is taken out under the lock, so cancelling finds nothing left
                // to release, and complete runs after the unlock.
                complete = std::exchange(state->downstream, {}).complete;
            }
            complete(failure);
        });
    };
    return Publisher([upstream = *this, arm](Observer<T> downstream) {
        auto state = std::make_shared<State>();
        state->downstream = std::move(downstream);
        // The first timer counts from subscribing. Generation 0 stays current until the first
        // value is delivered.
        detail::onMainThread([state, arm] { arm(state, 0); });
        auto subscription = std::make_shared<Subscription>(upstream.subscribe(Observer<T> {
            [state, arm](const T& value) {
                // Values hop to the main thread, so raising the generation, delivering and arming
                // all happen on the same thread as the timers.
                MainThread::post([state, arm, value] {
                    std::function<void(const T&)> receive;
                    std::uint64_t generation;
                    {
                        std::lock_guard lock(state->mutex);
                        if (state->ended)
                            return;
                        // Raising the generation before delivery disables every earlier timer,
                        // even one that is already due in this turn.
                        generation = ++state->generation;
                        receive = state->downstream.receive;
                    }
                    receive(value);
                    // Armed after receive returns, so a slow receiver pushes the deadline back by
                    // the time it takes.
                    arm(state, generation);
                });
            },
            [state](std::exception_ptr upstreamFailure) {
                MainThread::post([state, upstreamFailure] {
                    std::function<void(std::exception_ptr)> complete;
                    {
                        std::lock_guard lock(state->mutex);
                        // An upstream end that comes after the timer has already failed the stream
                        // is dropped here, so the downstream gets exactly one completion.
                        if (state->ended)
                            return;
                        state->ended = true;
                        complete = std::exchange(state->downstream, {}).complete;
                    }
                    complete(upstreamFailure);
                });
            },
        }));
        return detail::endingWith(subscription, [state] {
            // released is declared before the lock_guard, so it is destroyed after the mutex is
            // unlocked. Any subscriptions the handlers own then end without the mutex being held.
            Observer<T> released;
            std::lock_guard lock(state->mutex);
            state->ended = true;
            released = std::exchange(state->downstream, {});
        });
    });
}

template <typename T>
Publisher<T> Publisher<T>::throttleLatest(std::chrono::milliseconds interval) const
{
    struct State {
        std::mutex mutex;
        bool ended = false;
        bool intervalRunning = false;
        std::optional<T> kept;
        Observer<T> downstream;
    };
    // Main thread: when the interval ends, the kept value (if any) goes out and
    // starts the next interval.
    auto startInterval = std::make_shared<std::function<void(std::shared_ptr<State>)>>();
    *startInterval = [interval, weakStart = std::weak_ptr(startInterval)](std::shared_ptr<State> state) {
        auto start = weakStart.lock();
        // A shared timer: no timer object made per interval.
        MainThreadTimers::start(interval, [state, start] {
            std::optional<T> value;
            std::function<void(const T&)> receive;
            {
                std::lock_guard lock(state->mutex);
                if (state->ended)
                    return;
                // An interval that ends with nothing kept closes the busy spell, so the next value
                // goes out at once.
                if (!state->kept) {
                    state->intervalRunning = false;
                    return;
                }
                value = std::exchange(state->kept, std::nullopt);
                receive = state->downstream.receive;
            }
            // Delivering a kept value starts another interval. Example with 100 ms: a arrives at
            // 0, goes out and starts an interval. b at 30 and c at 70 replace each other in kept.
            // At 100, c goes out and a new interval starts. If nothing arrives by 200, the spell
            // ends.
            receive(*value);
            (*start)(state);
        });
    };
    return Publisher([upstream = *this, startInterval](Observer<T> downstream) {
        auto state = std::make_shared<State>();
        state->downstream = std::move(downstream);
        auto subscription = std::make_shared<Subscription>(upstream.subscribe(Observer<T> {
            [state, startInterval](const T& value) {
                {
                    std::lock_guard lock(state->mutex);
                    if (state->ended)
                        return;
                    if (state->intervalRunning) {
                        state->kept = value;
                        return;
                    }
                    // Set before the hop, so values that arrive while the first one waits for its
                    // turn are kept instead of each posting a delivery of its own.
                    state->intervalRunning = true;
                }
                // Nothing to wait for after a quiet spell: on the main thread the value
                // goes out in this turn; from elsewhere on the main thread's next one.
                // Values sent meanwhile, also by the receiver itself, are kept.
                auto deliver = [state, startInterval, value] {
                    std::function<void(const T&)> receive;
                    {
                        std::lock_guard lock(state->mutex);
                        if (state->ended)
                            return;
                        receive = state->downstream.receive;
                    }
                    receive(value);
                    (*startInterval)(state);
                };
                if (MainThread::isCurrent())
                    deliver();
                else
                    MainThread::post(std::move(deliver));
            },
            [state](std::exception_ptr failure) {
                // The newest kept value still goes out, then the end.
                MainThread::post([state, failure] {
                    std::optional<T> value;
                    Observer<T> downstream;
                    {
                        std::lock_guard lock(state->mutex);
                        if (state->ended)
                            return;
                        // Once ended is set, a pending interval callback or a posted first-value
                        // delivery returns without sending anything after the completion.
                        state->ended = true;
                        value = std::exchange(state->kept, std::nullopt);
                        downstream = std::exchange(state->downstream, {});
                    }
                    if (value)
                        downstream.receive(*value);
                    downstream.complete(failure);
                });
            },
        }));
        return detail::endingWith(subscription, [state] {
            Observer<T> released;
            std::lock_guard lock(state->mutex);
            state->ended = true;
            // The kept value is destroyed now, not when the last pending timer callback lets go of
            // state.
            state->kept.reset();
            released = std::exchange(state->downstream, {});
        });
    });
}

namespace detail {

// The state of a merge of inner streams (flatMap, merge): values pass straight
// through; the first failure ends everything; it finishes when the outer stream and
// every inner one have finished.
template <typename U>
class MergeState : public std::enable_shared_from_this<MergeState<U>> {
public:
    // Must be owned by a shared_ptr, because follow gives shared_from_this to each inner's
    // handlers.
    explicit MergeState(Observer<U> downstream) : m_downstream(std::move(downstream)) {}

    void follow(const Publisher<U>& inner)
    {
        std::uint64_t id;
        {
            std::lock_guard lock(m_mutex);
            if (m_ended)
                return;
            // The slot is reserved before subscribing, so an inner that ends during subscribe
            // still finds and erases its entry, and the merge cannot count zero running inners
            // while this one is starting.
            id = m_nextId++;
            m_inners.emplace(id, nullptr);
        }
        auto self = this->shared_from_this();
        auto subscription = std::make_shared<Subscription>(inner.subscribe(Observer<U> {
            [self](const U& value) { self->receive(value); },
            [self, id](std::exception_ptr failure) { self->innerEnded(id, failure); },
        }));
        std::unique_lock lock(m_mutex);
        auto found = m_inners.find(id);
        // No slot means the inner ended during subscribe, or the merge failed or was cancelled
        // meanwhile. Its subscription is then cancelled outside the lock.
        if (found == m_inners.end()) { // already over
            lock.unlock();
            subscription->cancel();
            return;
        }
        // Until this point the slot holds nullptr, and cancel skips null slots. An inner that is
        // cancelled while still subscribing is ended by the check above instead.
        found->second = std::move(subscription);
    }

    void receive(const U& value)
    {
        std::function<void(const U&)> receive;
        {
            std::lock_guard lock(m_mutex);
            if (m_ended)
                return;
            receive = m_downstream.receive;
        }
        receive(value);
    }

    void outerEnded(std::exception_ptr failure)
    {
        std::unique_lock lock(m_mutex);
        // The outer's successful end finishes the merge only when no inner is left. A failure from
        // the outer or any inner finishes it at once.
        m_outerEnded = true;
        finishIfDone(lock, failure);
    }

    void innerEnded(std::uint64_t id, std::exception_ptr failure)
    {
        std::shared_ptr<Subscription> ended; // released after the lock
        std::unique_lock lock(m_mutex);
        if (auto found = m_inners.find(id); found != m_inners.end()) {
            // This inner has already ended, so its subscription is only released, not cancelled.
            ended = std::move(found->second);
            m_inners.erase(found);
        }
        finishIfDone(lock, failure);
    }

    // Ends every inner subscription and forgets the subscriber.
    void cancel()
    {
        std::map<std::uint64_t, std::shared_ptr<Subscription>> inners;
        Observer<U> released;
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
            inners.swap(m_inners);
            released = std::exchange(m_downstream, {});
        }
        for (auto& [id, subscription] : inners)
            if (subscription)
                subscription->cancel();
    }

private:
    void finishIfDone(std::unique_lock<std::mutex>& lock, std::exception_ptr failure)
    {
        // Finishes on any failure, or on success once the outer has ended and no inner remains.
        // m_ended makes this happen only once.
        if (m_ended || (!failure && (!m_outerEnded || !m_inners.empty())))
            return;
        // complete is copied before cancel clears the observer. The lock is released first because
        // cancel takes the same mutex. The downstream hears the end only after the remaining
        // inners are cancelled.
        auto complete = m_downstream.complete;
        lock.unlock();
        cancel();
        complete(failure);
    }

    std::mutex m_mutex;
    bool m_ended = false;
    bool m_outerEnded = false;
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, std::shared_ptr<Subscription>> m_inners;
    Observer<U> m_downstream;
};

} // namespace detail

template <typename T>
template <typename Function>
auto Publisher<T>::flatMap(Function transform) const -> std::invoke_result_t<Function, const T&>
{
    using Inner = std::invoke_result_t<Function, const T&>;
    using U = typename Inner::Output;
    // The result type is the transform's own publisher type: a transform returning
    // Publisher<QString> makes flatMap return Publisher<QString>.
    return Inner([upstream = *this, transform = std::move(transform)](Observer<U> downstream) {
        auto state = std::make_shared<detail::MergeState<U>>(std::move(downstream));
        auto subscription = std::make_shared<Subscription>(upstream.subscribe(Observer<T> {
            [state, transform](const T& value) { state->follow(transform(value)); },
            [state](std::exception_ptr failure) { state->outerEnded(failure); },
        }));
        // The merge is cancelled first, so inners stop delivering before the outer subscription
        // ends.
        return detail::endingWith(subscription, [state] { state->cancel(); });
    });
}

template <typename T>
Publisher<T> Publisher<T>::merge(Publisher other) const
{
    return Publisher([first = *this, second = std::move(other)](Observer<T> downstream) {
        auto state = std::make_shared<detail::MergeState<T>>(std::move(downstream));
        state->follow(first);
        state->follow(second);
        // Both publishers are followed as inners, and the outer end is declared at once. The merge
        // therefore finishes when both have finished, or on the first failure.
        state->outerEnded(nullptr);
        // There is no upstream apart from the two inners, so cancelling only needs the merge
        // state.
        return Subscription([state] { state->cancel(); });
    });
}

template <typename T>
auto Publisher<T>::switchToLatest() const -> T
    requires requires { typename T::Output; }
{
    using U = typename T::Output;
    struct State {
        std::mutex mutex;
        bool ended = false;
        bool outerEnded = false;
        // True from the moment an inner is chosen until it ends. It decides whether a successful
        // outer end finishes the stream or waits.
        bool innerRunning = false;
        // Identifies the current inner. Handlers captured with an older generation ignore
        // everything they receive.
        std::uint64_t generation = 0;
        std::shared_ptr<Subscription> inner;
        Observer<U> downstream;
    };
    // Forgets the subscriber and hands back what must end outside the lock.
    auto end = [](State& state) {
        state.ended = true;
        return std::make_pair(std::exchange(state.inner, nullptr), std::exchange(state.downstream, {}));
    };
    return T([upstream = *this, end](Observer<U> downstream) {
        auto state = std::make_shared<State>();
        state->downstream = std::move(downstream);
        auto finish = [state, end](std::exception_ptr failure) {
            std::unique_lock lock(state->mutex);
            if (state->ended)
                return;
            auto [inner, observer] = end(*state);
            lock.unlock();
            if (inner)
                inner->cancel();
            observer.complete(failure);
        };
        auto subscription = std::make_shared<Subscription>(upstream.subscribe(Observer<T> {
            [state, finish](const T& publisher) {
                std::uint64_t generation;
                std::shared_ptr<Subscription> previous;
                {
                    std::lock_guard lock(state->mutex);
                    if (state->ended)
                        return;
                    // The generation is superseded before the previous inner is cancelled, so a
                    // value it sends during its cancel is dropped.
                    generation = ++state->generation;
                    previous = std::exchange(state->inner, nullptr);
                    state->innerRunning = true;
                }
                if (previous)
                    previous->cancel();
                auto inner = std::make_shared<Subscription>(publisher.subscribe(Observer<U> {
                    [state, generation](const U& value) {
                        std::function<void(const U&)> receive;
                        {
                            std::lock_guard lock(state->mutex);
                            if (state->ended || state->generation != generation)
                                return;
                            receive = state->downstream.receive;
                        }
                        receive(value);
                    },
                    [state, generation, finish](std::exception_ptr failure) {
                        {
                            std::lock_guard lock(state->mutex);
                            if (state->ended || state->generation != generation)
                                return;
                            state->innerRunning = false;
                            // A successful inner end finishes the stream only after the outer has
                            // ended. Example: the outer sends p, then q, then completes. p's
                            // completion is ignored because of its old generation, and the stream
                            // finishes when q completes.
                            if (!failure && !state->outerEnded)
                                return;
                        }
                        finish(failure);
                    },
                }));
                std::unique_lock lock(state->mutex);
                // innerRunning is false if the inner ended synchronously while it was being
                // subscribed. Its subscription is then not kept.
                if (state->ended || state->generation != generation || !state->innerRunning) {
                    lock.unlock();
                    inner->cancel(); // switched or ended while subscribing
                    return;
                }
                state->inner = std::move(inner);
            },
            [state, finish](std::exception_ptr failure) {
                {
                    std::lock_guard lock(state->mutex);
                    if (state->ended)
                        return;
                    state->outerEnded = true;
                    // innerRunning is also false before the first publisher, so an outer that ends
                    // successfully without sending any publisher finishes at once.
                    if (!failure && state->innerRunning)
                        return;
                }
                finish(failure);
            },
        }));
        return detail::endingWith(subscription, [state, end] {
            std::unique_lock lock(state->mutex);
            // Cancelling forgets the subscriber without completing it, ends the current inner, and
            // then, through endingWith, ends the outer.
            auto [inner, observer] = end(*state);
            lock.unlock();
            if (inner)
                inner->cancel();
        });
    });
}

} // namespace Core
