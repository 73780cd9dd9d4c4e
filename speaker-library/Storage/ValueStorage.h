#pragma once

#include "Core/CallbackBridge.h"
#include "Core/KeyedSubject.h"
#include "Core/Publisher.h"
#include "Core/Subscription.h"
#include "Storage/StorageIdentifiable.h"
#include "Storage/ValueStorageError.h"
#include "ValueTypes/DidSetPublished.h"

#include <QHash>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Storage {

// The entities of one kind, each under its identifier, observable as a whole, by
// identifier and as the set of identifiers. The account model owns one per kind
// and is its only writer (on the main thread); observers share it by pointer.
// elements and identifiers are independent: keeping identifiers equal to the keys
// of elements is the writer's task (elements first, then identifiers).
template <StorageIdentifiable Element>
class ValueStorage {
public:
    using Identifier = typename Element::Identifier;
    using Elements = QHash<Identifier, Element>;
    using Identifiers = QSet<Identifier>;
    using ValueStorageError = Storage::ValueStorageError;

    ValueStorage() = default;
    ValueStorage(const ValueStorage&) = delete;
    ValueStorage& operator=(const ValueStorage&) = delete;

    Elements elements() const { return m_elements.wrappedValue(); }
    // Replaces the whole map and delivers it to every subscriber of the map, then to
    // every per-identifier publisher, whatever changed.
    void setElements(Elements elements)
    {
        m_elements.setWrappedValue(elements);
        m_entries.send(std::move(elements));
    }
    // Lets change edit a copy of the map, then writes the copy (also when change
    // leaves early by throwing).
    template <typename Change>
    void modifyElements(Change&& change)
    {
        struct WriteBack {
            ValueStorage& storage;
            Elements elements;
            ~WriteBack() { storage.setElements(std::move(elements)); }
        } writeBack{*this, elements()};
        std::forward<Change>(change)(writeBack.elements);
    }
    Core::Publisher<Elements> elementsPublisher() const { return m_elements.publisher(); }
    const Core::CurrentValueSubject<Elements>& elementsSubject() const { return m_elements.projectedValue(); }
    // What the per-identifier publishers follow.
    const Core::KeyedSubject<Identifier, Element>& entriesSubject() const { return m_entries; }

    Identifiers identifiers() const { return m_identifiers.wrappedValue(); }
    void setIdentifiers(Identifiers identifiers) { m_identifiers.setWrappedValue(std::move(identifiers)); }
    template <typename Change>
    void modifyIdentifiers(Change&& change) { m_identifiers.modify(std::forward<Change>(change)); }
    Core::Publisher<Identifiers> identifiersPublisher() const { return m_identifiers.publisher(); }
    const Core::CurrentValueSubject<Identifiers>& identifiersSubject() const { return m_identifiers.projectedValue(); }

    // The element stored under the identifier, if any.
    std::optional<Element> operator[](const Identifier& identifier) const
    {
        return entry(m_elements.wrappedValue(), identifier);
    }

    // The element under the identifier (or nothing) at once, then again after every
    // write of elements, also when it did not change. Never fails. A write costs
    // each subscriber a look-up, whatever the size of the map.
    Core::Publisher<std::optional<Element>> publisher(const Identifier& identifier) const
    {
        return m_entries.publisher(identifier);
    }
    // The element under the identifier (or nothing) at once, then after each write
    // of elements that changed it (added, altered or removed it). Never fails.
    Core::Publisher<std::optional<Element>> changesPublisher(const Identifier& identifier) const
    {
        return m_entries.changes(identifier);
    }

    // The element under the identifier: at once when it is there (whatever the
    // limit), else as soon as a write brings it. Throws ValueStorageError (timeout)
    // when none arrives within timeoutSeconds; the limit runs on a main-thread
    // timer, so it can only expire while the main thread runs its event loop.
    QCoro::Task<Element> wait(Identifier identifier, double timeoutSeconds) const
    {
        if (auto element = (*this)[identifier])
            co_return std::move(*element);
        const auto limit = std::chrono::milliseconds(
            std::llround(std::clamp(timeoutSeconds, 0.0, 1e9) * 1000));
        Core::Publisher<Element> firstArrival =
            publisher(identifier)
                .compactMap([](const std::optional<Element>& element) { return element; })
                .first()
                .timeout(limit, std::make_exception_ptr(ValueStorageError(ValueStorageError::Case::timeout)));
        // Named outside the co_await: g++ 12 destroys temporaries of a co_await
        // expression twice.
        std::function<void(Core::Completion<Element>)> start = [firstArrival](Core::Completion<Element> completion) {
            // Holds the subscription until the wait is decided, then ends it at once;
            // the decision may come on the main thread while this one subscribes.
            struct Box {
                std::mutex mutex;
                Core::Subscription subscription;
                bool decided = false;

                void decide()
                {
                    Core::Subscription ending;
                    {
                        std::lock_guard lock(mutex);
                        decided = true;
                        ending = std::move(subscription);
                    }
                    ending.cancel();
                }
            };
            auto box = std::make_shared<Box>();
            Core::Subscription subscription = firstArrival.sink(
                [completion, box](const Element& element) {
                    completion(Core::Result<Element>::success(element));
                    box->decide();
                },
                [completion, box](std::exception_ptr failure) {
                    if (!failure)
                        return; // the stream finishing after its element
                    completion(Core::Result<Element>::failure(failure));
                    box->decide();
                });
            std::unique_lock lock(box->mutex);
            if (!box->decided) {
                box->subscription = std::move(subscription);
                return;
            }
            lock.unlock();
            subscription.cancel();
        };
        QCoro::Task<Element> arrival = Core::awaitCallback<Element>(std::move(start));
        co_return co_await std::move(arrival);
    }

private:
    static std::optional<Element> entry(const Elements& elements, const Identifier& identifier)
    {
        const auto it = elements.constFind(identifier);
        if (it == elements.cend())
            return std::nullopt;
        return *it;
    }

    DidSetPublished<Elements> m_elements;
    Core::KeyedSubject<Identifier, Element> m_entries;
    DidSetPublished<Identifiers> m_identifiers;
};

} // namespace Storage
