#pragma once

#include "Core/Publisher.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Core::detail {

// The subscribers of a subject, in the order they came. Subscribing appends and
// cancelling empties the subscriber's slot, both in constant time; the empty slots
// are swept out, in one pass, once they outnumber the live ones, also while sends
// run (the sweep moves each running send's place along with the slots). Sending
// walks the slots that existed when it began, taking each under the lock but
// delivering with no lock held, so handlers may subscribe (the new subscriber
// misses the value being sent), cancel (a cancelled subscriber is skipped) or send
// again, and several threads may send at once. Ending an entry here never waits:
// the subscriber's own gate (Publisher::sink) is what keeps a cancelled handler
// from running.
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
                    entry->index = m_slots.size();
                    m_slots.push_back(entry);
                    ++m_live;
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
        Cursor cursor;
        {
            std::lock_guard lock(m_mutex);
            cursor.end = m_slots.size();
            m_cursors.push_back(&cursor);
        }
        struct Sending {
            SubscriberList& list;
            Cursor* cursor;
            ~Sending()
            {
                std::lock_guard lock(list.m_mutex);
                std::erase(list.m_cursors, cursor);
            }
        } sending { *this, &cursor };
        for (;;) {
            EntryPointer entry;
            {
                std::lock_guard lock(m_mutex);
                if (cursor.next >= cursor.end || cursor.next >= m_slots.size()) // or completed meanwhile
                    break;
                entry = m_slots[cursor.next++];
            }
            if (!entry)
                continue;
            if (!entry->firstDelivered.load()) {
                std::lock_guard wait(entry->firstDelivery); // the first value goes first
            }
            if (entry->active.load() && entry->observer.receive)
                entry->observer.receive(value);
        }
    }

    void complete(std::exception_ptr failure)
    {
        std::vector<EntryPointer> entries;
        {
            std::lock_guard lock(m_mutex);
            if (m_completed)
                return;
            m_completed = true;
            m_failure = failure;
            entries = std::exchange(m_slots, {});
            m_live = 0;
        }
        for (const EntryPointer& entry : entries) {
            if (!entry)
                continue;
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
        return m_live;
    }

    // Live and empty slots together: what a send walks.
    std::size_t slotCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_slots.size();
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
        std::size_t index = 0; // its slot; guarded by the list's lock
    };
    using EntryPointer = std::shared_ptr<Entry>;
    // Where a send is in the slots: the next one it visits, and the first it leaves
    // out (those who subscribed after it began). Guarded by the list's lock.
    struct Cursor {
        std::size_t next = 0;
        std::size_t end = 0;
    };

    void remove(const Entry* entry)
    {
        EntryPointer removed; // released after the lock
        std::lock_guard lock(m_mutex);
        if (entry->index >= m_slots.size() || m_slots[entry->index].get() != entry)
            return; // completed, or removed before
        removed = std::exchange(m_slots[entry->index], nullptr);
        --m_live;
        sweepIfWorthIt();
    }

    // Under the lock.
    void sweepIfWorthIt()
    {
        if (m_slots.size() - m_live <= m_live + 8)
            return;
        // A running send's place (and its end) moves down by the empty slots before it.
        const auto emptiesBefore = [this](std::size_t position) {
            const auto end = m_slots.begin() + std::ptrdiff_t(std::min(position, m_slots.size()));
            return std::size_t(std::count(m_slots.begin(), end, nullptr));
        };
        for (Cursor* cursor : m_cursors) {
            cursor->next -= emptiesBefore(cursor->next);
            cursor->end -= emptiesBefore(cursor->end);
        }
        std::size_t kept = 0;
        for (EntryPointer& slot : m_slots) {
            if (!slot)
                continue;
            slot->index = kept;
            m_slots[kept++] = std::move(slot);
        }
        m_slots.resize(kept);
    }

    mutable std::mutex m_mutex;
    std::vector<EntryPointer> m_slots; // an empty slot is a cancelled subscriber
    std::size_t m_live = 0;
    std::vector<Cursor*> m_cursors; // of the sends running now
    bool m_completed = false;
    std::exception_ptr m_failure;
};

} // namespace Core::detail
