#pragma once

#include "Storage/SourceInstance/Position.h"

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>

namespace Storage::SourceInstanceTypes {

// A source's handle positions, at most one per handle. Every source of an account
// carries one and most hold all four, so the positions live in the value itself:
// making or copying one allocates nothing. Compares as a map (which handles, and
// where); iterates in the order of the keys.
class Positions {
public:
    using Key = Position::Key;

    class const_iterator {
    public:
        Key key() const { return Key(m_index); }
        const Position& value() const { return *(*m_slots)[m_index]; }
        const Position& operator*() const { return value(); }
        const Position* operator->() const { return &value(); }
        const_iterator& operator++()
        {
            ++m_index;
            skipEmpty();
            return *this;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_index == b.m_index; }

    private:
        friend class Positions;
        using Slots = std::array<std::optional<Position>, 4>;
        const_iterator(const Slots* held, std::size_t index) : m_slots(held), m_index(index) { skipEmpty(); }
        void skipEmpty()
        {
            while (m_index < m_slots->size() && !(*m_slots)[m_index])
                ++m_index;
        }

        const Slots* m_slots;
        std::size_t m_index;
    };

    Positions() = default;
    // A key named twice keeps its later position.
    Positions(std::initializer_list<std::pair<Key, Position>> entries);

    // Sets the key's position, replacing one it had.
    void insert(Key key, Position position) { m_slots[slot(key)] = std::move(position); }
    void remove(Key key) { m_slots[slot(key)].reset(); }
    bool contains(Key key) const { return m_slots[slot(key)].has_value(); }
    // The key's position, or a default one when it has none.
    Position value(Key key) const { return m_slots[slot(key)].value_or(Position()); }
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }

    const_iterator cbegin() const { return const_iterator(&m_slots, 0); }
    const_iterator cend() const { return const_iterator(&m_slots, m_slots.size()); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }

    friend bool operator==(const Positions&, const Positions&) = default;

private:
    static std::size_t slot(Key key) { return std::size_t(key); }

    std::array<std::optional<Position>, 4> m_slots;
};

size_t qHash(const Positions& positions, size_t seed = 0) noexcept;

} // namespace Storage::SourceInstanceTypes
