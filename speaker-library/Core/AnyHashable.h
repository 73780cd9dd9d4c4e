/*
 * Wraps a value of any hashable, equality-comparable type in a shared, immutable box so that it
 * can serve as a key. The box keeps the value's type, hash and equality behind virtual calls;
 * copies of an AnyHashable share one box, and as() gets the value back through the box's dynamic
 * type.
 */
#pragma once

#include <QHash>
#include <QtGlobal>

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <typeinfo>

namespace Core {

// A key of any type with equality and a hash (std::hash or qHash). Keys of
// different types are never equal. Usable in QHash and std::unordered_map.
class AnyHashable {
public:
    template <typename T>
        requires(!std::same_as<std::decay_t<T>, AnyHashable>)
    AnyHashable(T value) : m_box(std::make_shared<Box<T>>(std::move(value)))
    {
    }

    // The held value when it has type T, else null.
    template <typename T>
    const T* as() const
    {
        auto* box = dynamic_cast<const Box<T>*>(m_box.get());
        return box ? &box->value : nullptr;
    }
    const std::type_info& type() const { return m_box->type(); }
    std::size_t hash() const { return m_box->hash(); }

    friend bool operator==(const AnyHashable& left, const AnyHashable& right)
    {
        // Copies share a box, so equal pointers settle the question without a comparison;
        // otherwise the type check must come first, because equals casts the other box to its own
        // type.
        return left.m_box == right.m_box
            || (left.type() == right.type() && left.m_box->equals(*right.m_box));
    }

private:
    struct BoxBase {
        virtual ~BoxBase() = default;
        virtual const std::type_info& type() const = 0;
        virtual std::size_t hash() const = 0;
        virtual bool equals(const BoxBase& other) const = 0; // other has the same type
    };
    template <typename T>
    struct Box final : BoxBase {
        explicit Box(T held) : value(std::move(held)) {}
        const std::type_info& type() const override { return typeid(T); }
        std::size_t hash() const override
        {
            std::size_t valueHash;
            if constexpr (requires(const T& v) { std::hash<T> {}(v); })
                valueHash = std::hash<T> {}(value);
            else
                valueHash = static_cast<std::size_t>(qHash(value, 0));
            // Mixes the type into the hash, so equal-looking values of different types, such as 1
            // as an int and 1 as a long, usually land in different buckets.
            return valueHash ^ (typeid(T).hash_code() * 0x9E3779B97F4A7C15ull);
        }
        bool equals(const BoxBase& other) const override
        {
            return value == static_cast<const Box&>(other).value;
        }
        T value;
    };

    std::shared_ptr<const BoxBase> m_box;
};

inline size_t qHash(const AnyHashable& key, size_t seed = 0) noexcept
{
    return key.hash() ^ seed;
}

} // namespace Core

template <>
struct std::hash<Core::AnyHashable> {
    std::size_t operator()(const Core::AnyHashable& key) const noexcept { return key.hash(); }
};
