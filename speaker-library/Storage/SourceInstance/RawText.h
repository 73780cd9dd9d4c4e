#pragma once

#include <QHash>
#include <QString>

#include <utility>

namespace Storage::SourceInstanceTypes {

// The shape of the source's kinds, states and transport controls: one text,
// kept as it came, with named constants for the texts the system knows. Derived
// is the concrete type, so that a kind never compares with a state.
template <typename Derived>
class RawText {
public:
    RawText() = default;
    explicit RawText(QString rawValue) : m_rawValue(std::move(rawValue)) {}

    const QString& rawValue() const { return m_rawValue; }

    friend bool operator==(const Derived& a, const Derived& b) { return a.m_rawValue == b.m_rawValue; }
    friend size_t qHash(const Derived& value, size_t seed = 0) noexcept { return qHash(value.m_rawValue, seed); }

private:
    QString m_rawValue;
};

} // namespace Storage::SourceInstanceTypes
