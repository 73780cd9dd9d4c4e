#pragma once

#include "JSON/Coding.h"

#include <QHash>
#include <QString>

#include <functional>
#include <utility>

namespace Storage {

// An identifier that wraps one text as the cloud gives it. Each Tag makes a
// distinct type, so a place identifier never stands in for a room identifier.
// Any text is accepted, the empty one included; the JSON form is the bare string.
template <typename Tag>
class TextIdentifier {
public:
    TextIdentifier() = default;
    explicit TextIdentifier(QString rawValue) : m_rawValue(std::move(rawValue)) {}

    const QString& rawValue() const { return m_rawValue; }

    // Anything but a JSON string fails with JSON::DecodingError.
    static TextIdentifier fromJSON(const JSON::Reader& reader) { return TextIdentifier(reader.string()); }
    JSON::Value toJSON() const { return JSON::Coding<QString>::encode(m_rawValue); }

    friend bool operator==(const TextIdentifier&, const TextIdentifier&) = default;
    // Ordered by text, so that sets of identifiers write and print in one order.
    friend bool operator<(const TextIdentifier& a, const TextIdentifier& b) { return a.m_rawValue < b.m_rawValue; }
    friend size_t qHash(const TextIdentifier& identifier, size_t seed = 0) noexcept
    {
        return qHash(identifier.m_rawValue, seed);
    }

private:
    QString m_rawValue;
};

} // namespace Storage

template <typename Tag>
struct std::hash<Storage::TextIdentifier<Tag>> {
    size_t operator()(const Storage::TextIdentifier<Tag>& identifier) const noexcept
    {
        return qHash(identifier);
    }
};
