#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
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

    friend bool operator==(const TextIdentifier&, const TextIdentifier&) = default;
    friend size_t qHash(const TextIdentifier& identifier, size_t seed = 0) noexcept
    {
        return qHash(identifier.m_rawValue, seed);
    }

    friend void to_json(nlohmann::json& json, const TextIdentifier& identifier)
    {
        json = identifier.m_rawValue.toStdString();
    }
    // Anything but a JSON string fails with nlohmann::json::type_error.
    friend void from_json(const nlohmann::json& json, TextIdentifier& identifier)
    {
        identifier = TextIdentifier(QString::fromStdString(json.get<std::string>()));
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
