#pragma once

#include "Core/CurrentValueSubject.h"
#include "Core/Publisher.h"

#include <utility>

// Holds one value in a current-value subject and tells subscribers about every
// value stored, after storing it: a subscriber that reads the holder during its
// delivery already sees the new value. No lock or queue of its own; deliveries run
// on the writing thread.
template <typename Value>
class DidSetPublished {
public:
    explicit DidSetPublished(Value wrappedValue = Value()) : m_subject(std::move(wrappedValue)) {}
    DidSetPublished(const DidSetPublished&) = delete;
    DidSetPublished& operator=(const DidSetPublished&) = delete;

    Value wrappedValue() const { return m_subject.value(); }

    // Stores the value, then delivers it to every subscriber before returning, also
    // when it equals the one before.
    void setWrappedValue(Value value) { m_subject.send(std::move(value)); }
    DidSetPublished& operator=(Value value)
    {
        setWrappedValue(std::move(value));
        return *this;
    }

    // Lets change(Value&) edit a copy of the value, then stores the copy as one
    // write (one delivery), also when change leaves early by throwing.
    template <typename Change>
    void modify(Change&& change)
    {
        struct WriteBack {
            DidSetPublished& holder;
            Value value;
            ~WriteBack() { holder.setWrappedValue(std::move(value)); }
        } writeBack{*this, wrappedValue()};
        std::forward<Change>(change)(writeBack.value);
    }

    // The subject itself, for subscribing: a new subscriber first receives the
    // current value, then every later one.
    const Core::CurrentValueSubject<Value>& projectedValue() const { return m_subject; }
    Core::Publisher<Value> publisher() const { return m_subject.publisher(); }

private:
    Core::CurrentValueSubject<Value> m_subject;
};
