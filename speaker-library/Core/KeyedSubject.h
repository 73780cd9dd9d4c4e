#pragma once

#include "Core/Publisher.h"
#include "Core/SubscriberList.h"

#include <QHash>

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Core {

// Holds a map of values by key, each subscriber following one key. Sending a new
// map costs a look-up per followed key, whatever the map's size, and each key's
// subscribers hear only about their own key. A new subscriber first gets the key's
// current value (absent when the map lacks the key). Subscribing and cancelling are
// thread-safe and take constant time; a key nobody follows any more is forgotten.
// Lives as long as it or a subscription.
template <typename Key, typename Value>
    requires std::equality_comparable<Value>
class KeyedSubject {
public:
    using Values = QHash<Key, Value>;
    using Entry = std::optional<Value>;

    KeyedSubject() : m_state(std::make_shared<State>()) {}
    KeyedSubject(const KeyedSubject&) = delete;
    KeyedSubject& operator=(const KeyedSubject&) = delete;

    Values values() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->values;
    }

    // Stores the map, then tells each followed key: the subscribers of publisher()
    // always, those of changes() when the key's value differs from the one it had
    // (appearing and disappearing count). The map sent before is let go only after
    // the last of them has heard.
    void send(Values values) const
    {
        std::vector<std::pair<Key, Followers>> followed;
        Values previous;
        Values current;
        {
            std::lock_guard lock(m_state->mutex);
            previous = std::exchange(m_state->values, std::move(values));
            current = m_state->values;
            followed.reserve(std::size_t(m_state->followers.size()));
            for (auto it = m_state->followers.cbegin(); it != m_state->followers.cend(); ++it)
                followed.emplace_back(it.key(), it.value());
        }
        const bool unchanged = current.isSharedWith(previous);
        for (const auto& [key, followers] : followed) {
            const Entry now = entry(current, key);
            followers.every->send(now);
            if (!unchanged && followers.changes->count() > 0 && entry(previous, key) != now)
                followers.changes->send(now);
        }
    }

    // The key's value at once, then again after every send, changed or not.
    Publisher<Entry> publisher(const Key& key) const { return follow(key, false); }
    // The key's value at once, then after each send that changed it.
    Publisher<Entry> changes(const Key& key) const { return follow(key, true); }

    // Over all keys.
    std::size_t subscriberCount() const
    {
        std::lock_guard lock(m_state->mutex);
        std::size_t count = 0;
        for (const Followers& followers : std::as_const(m_state->followers))
            count += std::size_t(followers.subscribers);
        return count;
    }

private:
    using List = detail::SubscriberList<Entry>;
    struct Followers {
        std::shared_ptr<List> every = std::make_shared<List>();
        std::shared_ptr<List> changes = std::make_shared<List>();
        int subscribers = 0; // also those still being added
    };
    struct State {
        mutable std::mutex mutex; // taken after a list's own lock, never before
        Values values;
        QHash<Key, Followers> followers;
    };

    static Entry entry(const Values& values, const Key& key)
    {
        const auto found = values.constFind(key);
        if (found == values.cend())
            return std::nullopt;
        return *found;
    }

    static void unfollow(State& state, const Key& key)
    {
        std::lock_guard lock(state.mutex);
        const auto found = state.followers.find(key);
        if (found != state.followers.end() && --found->subscribers == 0)
            state.followers.erase(found);
    }

    Publisher<Entry> follow(const Key& key, bool changesOnly) const
    {
        return Publisher<Entry>([state = m_state, key, changesOnly](Observer<Entry> observer) {
            std::shared_ptr<List> list;
            {
                std::lock_guard lock(state->mutex);
                Followers& followers = state->followers[key];
                ++followers.subscribers;
                list = changesOnly ? followers.changes : followers.every;
            }
            auto added = std::make_shared<Subscription>(list->add(std::move(observer), [&] {
                std::lock_guard lock(state->mutex);
                return std::optional<Entry>(entry(state->values, key));
            }));
            return Subscription([weakState = std::weak_ptr<State>(state), key, added] {
                added->cancel();
                if (auto state = weakState.lock())
                    unfollow(*state, key);
            });
        });
    }

    std::shared_ptr<State> m_state;
};

} // namespace Core
