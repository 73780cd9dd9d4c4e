#pragma once

#include "JSON/Coding.h"
#include "ValueTypes/Hasher.h"

#include <QByteArray>
#include <QString>

namespace OlvaneCloud::Types {

// One preference value: the JSON text of a value whose type only its reader knows.
// Equal only when the bytes are identical (member order and number spelling count).
struct PreferenceValue {
    QByteArray encoded{}; // UTF-8 JSON text

    // Writes the value with a fresh JSON writer; JSON::EncodingError for what JSON
    // cannot carry.
    template <typename T>
    static PreferenceValue encoding(const T& value)
    {
        return PreferenceValue{JSON::encode(value)};
    }

    // "PreferenceValue(encoded: 4 bytes)"
    QString description() const;
    bool operator==(const PreferenceValue&) const = default;
};

inline size_t qHash(const PreferenceValue& value, size_t seed = 0)
{
    return Hasher(seed).add(value.encoded).result();
}

} // namespace OlvaneCloud::Types
