#pragma once

// The strict JSON layer's entry points and the codings of scalars and containers.

#include "JSON/Document.h"
#include "JSON/EncodingError.h"
#include "JSON/ObjectWriter.h"
#include "JSON/Reader.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <algorithm>
#include <string_view>

namespace JSON {

// Records and other types with their own coding.
template <typename T>
struct Coding {
    static T decode(const Reader& reader) { return T::fromJSON(reader); }
    static Value encode(const T& value) { return value.toJSON(); }
};

// A finite number as JSON; infinities and NaN throw EncodingError.
Value encodeNumber(double number);

template <>
struct Coding<QString> {
    static QString decode(const Reader& reader) { return reader.string(); }
    static Value encode(const QString& text) { return Value(text.toStdString()); }
};

template <>
struct Coding<qint64> {
    static qint64 decode(const Reader& reader) { return reader.integer(); }
    static Value encode(qint64 number) { return Value(std::int64_t(number)); }
};

template <>
struct Coding<double> {
    static double decode(const Reader& reader) { return reader.number(); }
    static Value encode(double number) { return encodeNumber(number); }
};

template <>
struct Coding<bool> {
    static bool decode(const Reader& reader) { return reader.boolean(); }
    static Value encode(bool flag) { return Value(flag); }
};

// Arrays; one element that fails fails the list.
template <typename T>
struct Coding<QList<T>> {
    static QList<T> decode(const Reader& reader)
    {
        const ArrayReader array = reader.array();
        QList<T> list;
        list.reserve(array.size());
        array.forEachElement([&](const Reader& element) { list.append(Coding<T>::decode(element)); });
        return list;
    }
    static Value encode(const QList<T>& list)
    {
        Value::array_t array;
        array.reserve(std::size_t(list.size()));
        for (const T& element : list)
            array.push_back(Coding<T>::encode(element));
        return Value(std::move(array));
    }
};

// Sets as arrays; repeated elements are kept once. Written sorted, so the same set
// always gives the same text.
template <typename T>
struct Coding<QSet<T>> {
    static QSet<T> decode(const Reader& reader)
    {
        const ArrayReader array = reader.array();
        QSet<T> set;
        set.reserve(array.size());
        array.forEachElement([&](const Reader& element) { set.insert(Coding<T>::decode(element)); });
        return set;
    }
    static Value encode(const QSet<T>& set)
    {
        QList<T> sorted(set.cbegin(), set.cend());
        std::sort(sorted.begin(), sorted.end());
        return Coding<QList<T>>::encode(sorted);
    }
};

// Maps from text as objects; one member that fails fails the map.
template <typename T>
struct Coding<QMap<QString, T>> {
    static QMap<QString, T> decode(const Reader& reader)
    {
        const ObjectReader object = reader.object();
        QMap<QString, T> map;
        object.forEachMember([&](std::string_view key, const Reader& member) {
            map.insert(QString::fromUtf8(key.data(), qsizetype(key.size())),
                       Coding<T>::decode(member));
        });
        return map;
    }
    static Value encode(const QMap<QString, T>& map)
    {
        Value::object_t object;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.emplace(it.key().toStdString(), Coding<T>::encode(it.value()));
        return Value(std::move(object));
    }
};

// Deepest nesting of arrays and objects that parse() accepts: no record comes near
// it, and deeper input from a speaker or the cloud must not exhaust the stack.
inline constexpr int maximumNestingDepth = 512;

// Whether the text nests arrays and objects deeper than the limit (strings skipped).
bool nestsDeeperThan(std::string_view text, int limit);

// Parses JSON text; text that is not JSON, or nests deeper than
// maximumNestingDepth, throws DecodingError (dataCorrupted).
Value parse(const QByteArray& text);

namespace Detail {
// parse() with the tree parser alone: the judge of what is JSON, and the errors.
Value parseTree(const QByteArray& text);
} // namespace Detail
// Compact JSON text of a value.
QByteArray write(const Value& value);

template <typename T>
T decode(const Value& value)
{
    return Coding<T>::decode(Reader(value));
}

// Reads a value of type T from JSON text, straight from its parsed form.
template <typename T>
T decode(const QByteArray& text)
{
    const Document document(text);
    const Reader root = document.root();
    return Coding<T>::decode(root);
}

template <typename T>
Value encodeValue(const T& value)
{
    return Coding<T>::encode(value);
}

// Writes a value of type T as compact JSON text; EncodingError for what JSON cannot carry.
template <typename T>
QByteArray encode(const T& value)
{
    return write(encodeValue(value));
}

} // namespace JSON
