#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

// What a failure says about itself to code that decides whether to try again.
// A bit set; bit 0 (transient) is the only member defined.
class ErrorAttributes {
public:
    using RawValue = std::uint64_t;

    constexpr ErrorAttributes() = default;
    constexpr explicit ErrorAttributes(RawValue rawValue) : m_rawValue(rawValue) {}
    constexpr ErrorAttributes(std::initializer_list<ErrorAttributes> members)
    {
        for (const ErrorAttributes member : members)
            m_rawValue |= member.m_rawValue;
    }

    // The failure may pass when the same operation is tried again.
    static constexpr ErrorAttributes transient() { return ErrorAttributes(RawValue{1}); }

    constexpr RawValue rawValue() const { return m_rawValue; }
    constexpr bool isEmpty() const { return m_rawValue == 0; }
    constexpr bool contains(ErrorAttributes member) const
    {
        return (m_rawValue & member.m_rawValue) == member.m_rawValue;
    }

    constexpr ErrorAttributes unionWith(ErrorAttributes other) const
    {
        return ErrorAttributes(m_rawValue | other.m_rawValue);
    }
    constexpr ErrorAttributes intersection(ErrorAttributes other) const
    {
        return ErrorAttributes(m_rawValue & other.m_rawValue);
    }
    constexpr ErrorAttributes symmetricDifference(ErrorAttributes other) const
    {
        return ErrorAttributes(m_rawValue ^ other.m_rawValue);
    }
    constexpr ErrorAttributes subtracting(ErrorAttributes other) const
    {
        return ErrorAttributes(m_rawValue & ~other.m_rawValue);
    }

    // True when the member was not in the set before.
    constexpr bool insert(ErrorAttributes member)
    {
        const bool isNew = !contains(member);
        m_rawValue |= member.m_rawValue;
        return isNew;
    }
    // The bits of the member that were in the set, or nothing when none were.
    constexpr std::optional<ErrorAttributes> remove(ErrorAttributes member)
    {
        const ErrorAttributes removed = intersection(member);
        m_rawValue &= ~member.m_rawValue;
        if (removed.isEmpty())
            return std::nullopt;
        return removed;
    }

    constexpr bool isSubset(ErrorAttributes other) const { return subtracting(other).isEmpty(); }
    constexpr bool isSuperset(ErrorAttributes other) const { return other.isSubset(*this); }
    constexpr bool isDisjoint(ErrorAttributes other) const { return intersection(other).isEmpty(); }

    friend constexpr bool operator==(ErrorAttributes, ErrorAttributes) = default;

private:
    RawValue m_rawValue = 0;
};
