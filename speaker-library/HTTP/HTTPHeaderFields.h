#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The header fields of a request or a response, in the order they were set or
// received. Names compare case-insensitively, as HTTP wants.
class HTTPHeaderFields {
public:
    using Field = std::pair<QString, QString>;

    HTTPHeaderFields() = default;
    HTTPHeaderFields(std::initializer_list<Field> fields) : m_fields(fields) {}

    // The value of the first field with that name; repeated fields (a response may
    // carry several) are joined with ", ".
    std::optional<QString> value(const QString& name) const;
    // Replaces every field of that name by one, kept at the first one's place.
    void setValue(const QString& name, const QString& value);
    // Adds a field after the others, also when one with that name exists.
    void append(const QString& name, const QString& value);
    void remove(const QString& name);

    const QList<Field>& fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }
    qsizetype size() const { return m_fields.size(); }
    auto begin() const { return m_fields.begin(); }
    auto end() const { return m_fields.end(); }

    friend bool operator==(const HTTPHeaderFields&, const HTTPHeaderFields&) = default;

private:
    QList<Field> m_fields;
};
