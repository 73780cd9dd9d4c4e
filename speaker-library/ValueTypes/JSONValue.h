#pragma once

#include "Core/Error.h"
#include "JSON/Coding.h"

#include <QList>
#include <QMap>
#include <QString>

#include <variant>

// Any JSON value, for data whose shape the system does not know (preference
// values). Texts compare up to canonical equivalence (é precomposed equals e plus
// a combining accent); numbers compare as doubles, so 0 equals -0 and NaN nothing.
class JSONValue {
public:
    using Object = QMap<QString, JSONValue>;
    using Array = QList<JSONValue>;

    // In this order; the index is also what hashing feeds first.
    enum class Kind { object, array, string, number, boolean, null };

    // Reading found a value that is none of the six kinds (not from JSON text).
    class CodingError : public Core::Error {
    public:
        enum class Case { unsupportedType };
        explicit CodingError(Case which = Case::unsupportedType) : m_case(which) {}
        Case which() const { return m_case; }
        QString typeName() const override { return QStringLiteral("CodingError"); }
        QString description() const override { return QStringLiteral("unsupportedType"); }
        bool operator==(const CodingError&) const { return true; }

    private:
        Case m_case;
    };

    JSONValue() = default; // null
    static JSONValue object(Object members) { return JSONValue(Storage(std::move(members))); }
    static JSONValue array(Array elements) { return JSONValue(Storage(std::move(elements))); }
    static JSONValue string(QString text) { return JSONValue(Storage(std::move(text))); }
    static JSONValue number(double number) { return JSONValue(Storage(number)); }
    static JSONValue boolean(bool flag) { return JSONValue(Storage(flag)); }
    static JSONValue null() { return JSONValue(); }

    Kind kind() const { return Kind(m_storage.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The payload when the value is of that kind, else nullptr.
    const Object* asObject() const { return std::get_if<Object>(&m_storage); }
    const Array* asArray() const { return std::get_if<Array>(&m_storage); }
    const QString* asString() const { return std::get_if<QString>(&m_storage); }
    const double* asNumber() const { return std::get_if<double>(&m_storage); }
    const bool* asBoolean() const { return std::get_if<bool>(&m_storage); }

    // Objects, arrays, strings, every number (as a double), booleans and null. Nested
    // deeper than maximumDepth is refused as corrupted data.
    static JSONValue fromJSON(const JSON::Reader& reader);
    // Throws JSON::EncodingError for a number JSON cannot carry (infinity, NaN).
    JSON::Value toJSON() const;

    // Compact JSON text (for log lines).
    QString description() const;

    bool operator==(const JSONValue& other) const;

    static constexpr int maximumDepth = 512;

private:
    using Storage = std::variant<Object, Array, QString, double, bool, std::monostate>;
    explicit JSONValue(Storage storage) : m_storage(std::move(storage)) {}
    static JSONValue fromJSON(const JSON::Reader& reader, int depth);

    Storage m_storage = std::monostate();

    friend size_t qHash(const JSONValue& value, size_t seed);
};

size_t qHash(const JSONValue& value, size_t seed = 0);
