#pragma once

#include "JSON/DecodingError.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QVarLengthArray>

#include <string_view>

namespace JSON {

using Value = nlohmann::json;

// How a type is read from and written to JSON. Records provide
// `static T fromJSON(const JSON::Reader&)` and `JSON::Value toJSON() const`;
// the scalar and container types have specializations in Coding.h.
template <typename T>
struct Coding;

class ObjectReader;
class ArrayReader;

// A strict view on one value of a parsed document that knows its coding path. Every
// read either gives exactly the requested JSON type or throws DecodingError: no
// conversion between strings and numbers, no truncation of numbers, null only where
// the caller allows it. Readers of nested values point at their parent, so a reader
// must not outlive the readers it was made from (keep them on the stack).
class Reader {
public:
    explicit Reader(const Value& value) : m_value(&value) {}
    Reader(const Value& value, const Reader& parent, std::string_view key)
        : m_value(&value), m_parent(&parent), m_key(key)
    {
    }
    Reader(const Value& value, const Reader& parent, qsizetype index)
        : m_value(&value), m_parent(&parent), m_index(index)
    {
    }

    const Value& value() const { return *m_value; }
    bool isNull() const { return m_value->is_null(); }

    QString string() const;
    // A whole number within the signed 64-bit range (1.0 and 1e3 count; 1.5 does not).
    qint64 integer() const;
    // Any finite JSON number.
    double number() const;
    bool boolean() const;

    ObjectReader object() const;
    ArrayReader array() const;

    template <typename T>
    T decode() const
    {
        return Coding<T>::decode(*this);
    }

    CodingPath codingPath() const;
    [[noreturn]] void fail(DecodingError::Kind kind, const QString& debugDescription) const;
    // typeMismatch, or valueNotFound when the value is null.
    [[noreturn]] void failExpecting(const char* expected) const;

private:
    const Value* m_value;
    const Reader* m_parent = nullptr;
    std::string_view m_key;
    qsizetype m_index = -1;
};

// The members of a JSON object, read by key. Members the caller does not ask for
// are ignored.
class ObjectReader {
public:
    explicit ObjectReader(const Reader& reader) : m_reader(reader) {}

    const Reader& reader() const { return m_reader; }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Present and of its type; missing is keyNotFound, null valueNotFound.
    template <typename T>
    T required(std::string_view key) const
    {
        const Value* member = find(key);
        if (!member)
            missing(key);
        return Coding<T>::decode(Reader(*member, m_reader, key));
    }

    // Reads a required member with a coding of the caller's own: f(reader) for the
    // member (missing is keyNotFound), returning f's result.
    template <typename F>
    decltype(auto) withMember(std::string_view key, F&& f) const
    {
        const Value* member = find(key);
        if (!member)
            missing(key);
        return f(Reader(*member, m_reader, key));
    }

    // Missing and null are absent; a present value must still be of its type.
    template <typename T>
    std::optional<T> optional(std::string_view key) const
    {
        const Value* member = find(key);
        if (!member || member->is_null())
            return std::nullopt;
        return Coding<T>::decode(Reader(*member, m_reader, key));
    }

    // Any failure, a damaged nested value included, gives an absent value.
    template <typename T>
    std::optional<T> lenient(std::string_view key) const
    {
        try {
            return optional<T>(key);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }

    // Calls f(key, reader) for every member, in the document's key order.
    template <typename F>
    void forEachMember(F&& f) const
    {
        for (const auto& [key, member] : m_reader.value().items())
            f(std::string_view(key), Reader(member, m_reader, std::string_view(key)));
    }

private:
    // Members are looked up in a flat index made on the first lookup: one walk over
    // the object's tree, then every lookup stays within a few cache lines.
    struct Member {
        std::string_view key;
        const Value* value;
    };

    const Value* find(std::string_view key) const
    {
        if (!m_indexed)
            buildIndex();
        for (const Member& member : m_members) {
            if (member.key.size() == key.size() && member.key == key)
                return member.value;
        }
        return nullptr;
    }
    void buildIndex() const;
    [[noreturn]] void missing(std::string_view key) const;

    Reader m_reader;
    mutable QVarLengthArray<Member, 24> m_members;
    mutable bool m_indexed = false;
};

// The elements of a JSON array, read in order.
class ArrayReader {
public:
    explicit ArrayReader(const Reader& reader) : m_reader(reader) {}

    const Reader& reader() const { return m_reader; }
    qsizetype size() const { return qsizetype(m_reader.value().size()); }

    // Calls f(reader) for every element in order.
    template <typename F>
    void forEachElement(F&& f) const
    {
        qsizetype index = 0;
        for (const Value& element : m_reader.value())
            f(Reader(element, m_reader, index++));
    }

private:
    Reader m_reader;
};

inline ObjectReader Reader::object() const
{
    if (!m_value->is_object())
        failExpecting("an object");
    return ObjectReader(*this);
}

inline ArrayReader Reader::array() const
{
    if (!m_value->is_array())
        failExpecting("an array");
    return ArrayReader(*this);
}

namespace Detail {
// Short texts repeat a lot in the cloud's documents (states, kinds, handle names,
// versions); they share one QString instead of allocating each time.
QString sharedShortText(std::string_view text);
} // namespace Detail

inline QString Reader::string() const
{
    if (!m_value->is_string())
        failExpecting("a string");
    const auto& text = m_value->get_ref<const std::string&>();
    if (text.size() <= 16)
        return Detail::sharedShortText(text);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline bool Reader::boolean() const
{
    if (!m_value->is_boolean())
        failExpecting("a boolean");
    return m_value->get<bool>();
}

} // namespace JSON
