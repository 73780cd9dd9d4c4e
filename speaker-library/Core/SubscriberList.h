#pragma once

#include "Core/Publisher.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Core::detail {

// The subscribers of a subject. Sending delivers to a snapshot of the list, outside
// the lock, so subscribers may subscribe, cancel or send again from their handlers.
template <typename T>
class SubscriberList : public std::enable_shared_from_this<SubscriberList<T>> {
public:
    using GatePointer = std::shared_ptr<Gate<T>>;

    // Adds a subscriber. beforeDeliveries runs with the new subscriber registered
    // and other threads' deliveries to it held back, under the list's lock; what it
    // returns (if anything) is delivered first.
    template <typename Initial>
    Subscription add(Observer<T> observer, Initial initial)
    {
        auto gate = std::make_shared<Gate<T>>(std::move(observer));
        std::weak_ptr<SubscriberList> weakList = this->shared_from_this();
        bool completed = false;
        std::exception_ptr failure;
        gate->holdingDeliveries([&] {
            std::optional<T> first;
            {
                std::lock_guard lock(m_mutex);
                completed = m_completed;
                failure = m_failure;
                if (!completed) {
                    auto gates = std::make_shared<std::vector<GatePointer>>(*m_gates);
                    gates->push_back(gate);
                    m_gates = std::move(gates);
                }
                first = initial();
            }
            if (first)
                gate->receive(*first);
        });
        if (completed) {
            gate->complete(failure);
            return Subscription();
        }
        gate->setUpstream(Subscription([weakList, gate = std::weak_ptr(gate)] {
            if (auto list = weakList.lock())
                list->remove(gate.lock().get());
        }));
        return Subscription([gate] { gate->cancel(); });
    }

    void send(const T& value)
    {
        std::shared_ptr<const std::vector<GatePointer>> gates;
        {
            std::lock_guard lock(m_mutex);
            gates = m_gates;
        }
        for (const GatePointer& gate : *gates)
            gate->receive(value);
    }

    void complete(std::exception_ptr failure)
    {
        std::shared_ptr<const std::vector<GatePointer>> gates;
        {
            std::lock_guard lock(m_mutex);
            if (m_completed)
                return;
            m_completed = true;
            m_failure = failure;
            gates = std::exchange(m_gates, std::make_shared<const std::vector<GatePointer>>());
        }
        for (const GatePointer& gate : *gates)
            gate->complete(failure);
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_gates->size();
    }

    // Runs work under the list's lock (a subject's value is guarded by it too).
    template <typename Work>
    auto locked(Work&& work) const
    {
        std::lock_guard lock(m_mutex);
        return work();
    }

private:
    void remove(const Gate<T>* gate)
    {
        if (!gate)
            return;
        std::shared_ptr<const std::vector<GatePointer>> previous; // released after the lock
        std::lock_guard lock(m_mutex);
        auto gates = std::make_shared<std::vector<GatePointer>>();
        gates->reserve(m_gates->size());
        for (const GatePointer& each : *m_gates)
            if (each.get() != gate)
                gates->push_back(each);
        previous = std::exchange(m_gates, std::move(gates));
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<const std::vector<GatePointer>> m_gates = std::make_shared<const std::vector<GatePointer>>();
    bool m_completed = false;
    std::exception_ptr m_failure;
};

} // namespace Core::detail
