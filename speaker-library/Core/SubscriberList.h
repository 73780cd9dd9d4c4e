#pragma once

#include "Core/Publisher.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Core::detail {

// The subscribers of a subject. Sending delivers to a snapshot of the list with no
// lock held, so handlers may subscribe, cancel or send again, and several threads
// may send at once. Ending an entry here never waits: the subscriber's own gate
// (Publisher::sink) is what keeps a cancelled handler from running.
template <typename T>
class SubscriberList : public std::enable_shared_from_this<SubscriberList<T>> {
public:
    // Adds a subscriber. initial runs under the list's lock with the subscriber
    // registered; the value it returns (if any) is delivered before anything another
    // thread sends to this subscriber.
    template <typename Initial>
    Subscription add(Observer<T> observer, Initial initial)
    {
        auto entry = std::make_shared<Entry>(std::move(observer));
        bool completed = false;
        std::exception_ptr failure;
        {
            std::lock_guard first(entry->firstDelivery);
            std::optional<T> value;
            {
                std::lock_guard lock(m_mutex);
                completed = m_completed;
                failure = m_failure;
                if (!completed) {
                    auto entries = std::make_shared<std::vector<EntryPointer>>(*m_entries);
                    entries->push_back(entry);
                    m_entries = std::move(entries);
                    value = initial();
                }
            }
            if (value && entry->active.load() && entry->observer.receive)
                entry->observer.receive(*value);
            entry->firstDelivered.store(true);
        }
        if (completed) {
            if (entry->observer.complete)
                entry->observer.complete(failure);
            return Subscription();
        }
        return Subscription([list = this->weak_from_this(), entry] {
            entry->active.store(false);
            if (auto subscribers = list.lock())
                subscribers->remove(entry.get());
        });
    }

    void send(const T& value)
    {
        const auto entries = snapshot(); // kept: handlers may change the list
        for (const EntryPointer& entry : *entries) {
            if (!entry->firstDelivered.load()) {
                std::lock_guard wait(entry->firstDelivery); // the first value goes first
            }
            if (entry->active.load() && entry->observer.receive)
                entry->observer.receive(value);
        }
    }

    void complete(std::exception_ptr failure)
    {
        std::shared_ptr<const std::vector<EntryPointer>> entries;
        {
            std::lock_guard lock(m_mutex);
            if (m_completed)
                return;
            m_completed = true;
            m_failure = failure;
            entries = std::exchange(m_entries, std::make_shared<const std::vector<EntryPointer>>());
        }
        for (const EntryPointer& entry : *entries) {
            if (!entry->firstDelivered.load()) {
                std::lock_guard wait(entry->firstDelivery);
            }
            if (entry->active.exchange(false) && entry->observer.complete)
                entry->observer.complete(failure);
        }
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries->size();
    }

    // Runs work under the list's lock (a subject's value is guarded by it too).
    template <typename Work>
    auto locked(Work&& work) const
    {
        std::lock_guard lock(m_mutex);
        return work();
    }

private:
    struct Entry {
        explicit Entry(Observer<T> handlers) : observer(std::move(handlers)) {}
        const Observer<T> observer;
        std::atomic<bool> active { true };
        std::atomic<bool> firstDelivered { false };
        std::recursive_mutex firstDelivery; // held while the first value is delivered
    };
    using EntryPointer = std::shared_ptr<Entry>;

    std::shared_ptr<const std::vector<EntryPointer>> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    void remove(const Entry* entry)
    {
        std::shared_ptr<const std::vector<EntryPointer>> previous; // released after the lock
        std::lock_guard lock(m_mutex);
        auto entries = std::make_shared<std::vector<EntryPointer>>();
        entries->reserve(m_entries->size());
        for (const EntryPointer& each : *m_entries)
            if (each.get() != entry)
                entries->push_back(each);
        previous = std::exchange(m_entries, std::move(entries));
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<const std::vector<EntryPointer>> m_entries = std::make_shared<const std::vector<EntryPointer>>();
    bool m_completed = false;
    std::exception_ptr m_failure;
};

} // namespace Core::detail
