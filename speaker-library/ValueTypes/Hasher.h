#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// Combines the hashes of a value's fields in declaration order (records' qHash).
class Hasher {
public:
    explicit Hasher(size_t seed = 0) : m_seed(seed) {}

    // Anything with a qHash(value, seed), found directly or by argument lookup.
    template <typename T>
    Hasher& add(const T& value)
    {
        mix(qHash(value, 0));
        return *this;
    }

    // Equal numbers hash equally, 0 and -0 included.
    Hasher& add(double value)
    {
        mix(qHash(value == 0 ? 0.0 : value, 0));
        return *this;
    }

    template <typename T>
    Hasher& add(const std::optional<T>& value)
    {
        mix(value.has_value() ? 1 : 0);
        if (value)
            add(*value);
        return *this;
    }

    template <typename T>
    Hasher& add(const QList<T>& list)
    {
        mix(size_t(list.size()));
        for (const T& element : list)
            add(element);
        return *this;
    }

    template <typename T>
    Hasher& add(const QMap<QString, T>& map)
    {
        mix(size_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            add(it.key()).add(it.value());
        return *this;
    }

    size_t result() const { return m_seed; }

private:
    void mix(size_t hash) { m_seed ^= hash + 0x9e3779b9 + (m_seed << 6) + (m_seed >> 2); }

    size_t m_seed;
};
