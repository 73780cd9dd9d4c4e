#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"
#include "OlvaneCloud/Types/PreferenceValue.h"
#include "ValueTypes/JSONValue.h"

#include <QMap>

#include <exception>
#include <optional>

namespace OlvaneCloud::Types {

// The user's preferences: a map from key to the JSON text of one value, coded as one
// JSON object. Entries nobody reads are kept and written back as they came.
struct PreferenceBag {
    // The JSON to be read as a bag is not an object.
    class CodingError : public Core::Error {
    public:
        enum class Case { unexpectedType };
        explicit CodingError(Case which = Case::unexpectedType) : m_case(which) {}
        Case which() const { return m_case; }
        QString typeName() const override { return QStringLiteral("CodingError"); }
        QString description() const override { return QStringLiteral("unexpectedType"); }
        bool operator==(const CodingError&) const { return true; }

    private:
        Case m_case;
    };

    QMap<QString, PreferenceValue> values{};

    // Each value written with its own fresh writer; the first failure (an infinite
    // number, say) throws JSON::EncodingError and no bag is made.
    static PreferenceBag fromJSONValues(const QMap<QString, JSONValue>& jsonValues);
    // Each value read with its own fresh reader; JSON::DecodingError when one holds
    // bytes that are not JSON.
    QMap<QString, JSONValue> jsonValues() const;

    // The entry read as T; absent when there is none or it does not read as T.
    template <typename T>
    std::optional<T> value(const QString& key) const
    {
        const auto it = values.constFind(key);
        if (it == values.cend())
            return std::nullopt;
        try {
            return JSON::decode<T>(it->encoded);
        } catch (const Core::Error&) {
            return std::nullopt;
        }
    }

    // Absent removes the entry. A value that cannot be written (an infinite number,
    // say) throws JSON::EncodingError and leaves the earlier entry as it was.
    template <typename T>
    void setValue(const QString& key, const std::optional<T>& value)
    {
        if (!value) {
            values.remove(key);
            return;
        }
        values.insert(key, PreferenceValue::encoding(*value));
    }

    // Reads the entry as T, lets change(std::optional<T>&) edit it and writes it
    // back, also when change throws (its exception then wins over a writing failure).
    template <typename T, typename F>
    void modifyValue(const QString& key, F&& change)
    {
        std::optional<T> current = value<T>(key);
        try {
            change(current);
        } catch (...) {
            try {
                setValue(key, current);
            } catch (const JSON::EncodingError&) {
            }
            throw;
        }
        setValue(key, current);
    }

    // Not an object: CodingError; not JSON: JSON::DecodingError.
    static PreferenceBag fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    PreferenceBag redacted() const { return *this; }
    QString description() const;
    bool operator==(const PreferenceBag&) const = default;
};

size_t qHash(const PreferenceBag& bag, size_t seed = 0);

} // namespace OlvaneCloud::Types
