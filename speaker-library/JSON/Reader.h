#pragma once

#include "JSON/DecodingError.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QVarLengthArray>

#include <cstddef>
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
class Document;

// A strict view on one value that knows its coding path. Every read either gives
// exactly the requested JSON type or throws DecodingError: no conversion between
// strings and numbers, no truncation of numbers, null only where the caller allows
// it. The value is a node of a Value tree, or of a Document parsed from text (made by
// the document and by the readers of its containers). Readers of nested values point
// at their parent, so a reader must not outlive the readers it was made from (keep
// them on the stack), nor the tree or document it reads.
class Reader {
public:
    // What a value is, for readers of free-form values.
    enum class Kind { null, boolean, number, string, array, object, other };

    explicit Reader(const Value& value) : m_value(&value) {}
    Reader(const Value& value, const Reader& parent, std::string_view key)
        : m_value(&value), m_parent(&parent), m_key(key)
    {
    }
    Reader(const Value& value, const Reader& parent, qsizetype index)
        : m_value(&value), m_parent(&parent), m_index(index)
    {
    }

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }

    QString string() const;
    // A whole number within the signed 64-bit range (1.0 and 1e3 count; 1.5 does not).
    qint64 integer() const;
    // Any finite JSON number.
    double number() const;
    bool boolean() const;

    ObjectReader object() const;
    ArrayReader array() const;

    // A copy of the value as it stands, for values kept free-form.
    Value toValue() const;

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
    friend class Document;
    friend class ObjectReader;
    friend class ArrayReader;

    // A value of a parsed document: its parser's document and its place on the tape.
    struct Node {
        const void* document = nullptr;
        std::size_t index = 0;
    };

    Reader(Node node, const Reader* parent, std::string_view key, qsizetype index)
        : m_node(node), m_parent(parent), m_key(key), m_index(index)
    {
    }
    bool isNode() const { return m_value == nullptr; }
    const char* typeName() const;

    const Value* m_value = nullptr;
    Node m_node;
    const Reader* m_parent = nullptr;
    std::string_view m_key;
    qsizetype m_index = -1;
};

// The members of a JSON object, read by key. Members the caller does not ask for
// are ignored; of a key given twice, the last member counts.
class ObjectReader {
public:
    explicit ObjectReader(const Reader& reader) : m_reader(reader) {}

    const Reader& reader() const { return m_reader; }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Present and of its type; missing is keyNotFound, null valueNotFound.
    template <typename T>
    T required(std::string_view key) const
    {
        const Member* member = find(key);
        if (!member)
            missing(key);
        return Coding<T>::decode(memberReader(*member));
    }

    // Reads a required member with a coding of the caller's own: f(reader) for the
    // member (missing is keyNotFound), returning f's result.
    template <typename F>
    decltype(auto) withMember(std::string_view key, F&& f) const
    {
        const Member* member = find(key);
        if (!member)
            missing(key);
        return f(memberReader(*member));
    }

    // Missing and null are absent; a present value must still be of its type.
    template <typename T>
    std::optional<T> optional(std::string_view key) const
    {
        const Member* member = find(key);
        if (!member)
            return std::nullopt;
        const Reader reader = memberReader(*member);
        if (reader.isNull())
            return std::nullopt;
        return Coding<T>::decode(reader);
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

    // Calls f(key, reader) for every member in the order of their keys (bytewise), a
    // key given twice once, with its last member.
    template <typename F>
    void forEachMember(F&& f) const
    {
        if (!m_sorted)
            sortIndex();
        for (const Member& member : m_members)
            f(member.key, memberReader(member));
    }

private:
    // Members are looked up in a flat index made on the first lookup: one walk over
    // the object, then every lookup stays within a few cache lines.
    struct Member {
        std::string_view key;
        const Value* value;   // in a tree
        std::size_t index;    // in a document
    };

    const Member* find(std::string_view key) const
    {
        if (!m_indexed)
            buildIndex();
        // From the end: of a repeated key the last member counts.
        for (qsizetype at = m_members.size() - 1; at >= 0; --at) {
            const Member& member = m_members[at];
            if (member.key.size() == key.size() && member.key == key)
                return &member;
        }
        return nullptr;
    }
    Reader memberReader(const Member& member) const
    {
        if (member.value)
            return Reader(*member.value, m_reader, member.key);
        return Reader(Reader::Node{m_reader.m_node.document, member.index}, &m_reader, member.key, -1);
    }
    void buildIndex() const;
    void sortIndex() const;
    [[noreturn]] void missing(std::string_view key) const;

    Reader m_reader;
    mutable QVarLengthArray<Member, 24> m_members;
    mutable bool m_indexed = false;
    mutable bool m_sorted = false;
};

// The elements of a JSON array, read in order.
class ArrayReader {
public:
    explicit ArrayReader(const Reader& reader) : m_reader(reader) {}

    const Reader& reader() const { return m_reader; }
    qsizetype size() const;

    // Calls f(reader) for every element in order.
    template <typename F>
    void forEachElement(F&& f) const
    {
        if (!m_reader.isNode()) {
            qsizetype index = 0;
            for (const Value& element : *m_reader.m_value)
                f(Reader(element, m_reader, index++));
            return;
        }
        qsizetype index = 0;
        for (std::size_t at = firstElement(); at != end(); at = nextElement(at))
            f(Reader(Reader::Node{m_reader.m_node.document, at}, &m_reader, {}, index++));
    }

    // The element at the index; valueNotFound past the end.
    template <typename F>
    decltype(auto) withElement(qsizetype index, F&& f) const
    {
        if (!m_reader.isNode()) {
            if (index >= size())
                atEnd();
            return f(Reader((*m_reader.m_value)[std::size_t(index)], m_reader, index));
        }
        std::size_t at = firstElement();
        for (qsizetype skipped = 0; skipped < index && at != end(); ++skipped)
            at = nextElement(at);
        if (at == end())
            atEnd();
        return f(Reader(Reader::Node{m_reader.m_node.document, at}, &m_reader, {}, index));
    }

private:
    // Tape positions of a document's array: the first element, the one after, the end.
    std::size_t firstElement() const;
    std::size_t nextElement(std::size_t at) const;
    std::size_t end() const;
    [[noreturn]] void atEnd() const;

    Reader m_reader;
};

inline ObjectReader Reader::object() const
{
    if (kind() != Kind::object)
        failExpecting("an object");
    return ObjectReader(*this);
}

inline ArrayReader Reader::array() const
{
    if (kind() != Kind::array)
        failExpecting("an array");
    return ArrayReader(*this);
}

namespace Detail {
// Short texts repeat a lot in the cloud's documents (states, kinds, handle names,
// versions); they share one QString instead of allocating each time.
QString sharedShortText(std::string_view text);
} // namespace Detail

} // namespace JSON
