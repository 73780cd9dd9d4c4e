/*
 * Each TupleN pairs a fromJSON and a toJSON. fromJSON first passes the reader through array(),
 * then decodes the elements by index with JSON::Coding. toJSON encodes the fields into a new array
 * in the same order. Encoding and then decoding gives back an equal tuple whenever every Coding
 * used round-trips its type. The detail helpers are shared by all four tuple types.
 */
#pragma once

// The argument and reply bodies of D-Bus style calls: none to three values, coded as
// a JSON array of the values in order. Decoding reads from the front of the array
// and ignores what follows; an array that is too short fails.

#include "JSON/Coding.h"

#include <utility>

namespace DBus {

namespace detail {

// Called only for the effect of array() on the reader, and the result is discarded, so even Tuple0
// puts its input through that step.
inline void requireArray(const JSON::Reader& reader)
{
    (void)reader.array();
}

// Decodes one element with T's Coding, narrowing the index to the qsizetype that withElement
// takes.
template <typename T>
T element(const JSON::Reader& array, std::size_t index)
{
    return array.array().withElement(qsizetype(index), [](const JSON::Reader& element) {
        return JSON::Coding<T>::decode(element);
    });
}

} // namespace detail

struct Tuple0 {
    static Tuple0 fromJSON(const JSON::Reader& reader)
    {
        detail::requireArray(reader);
        return {};
    }
    // An empty array, the body of a call that has no values.
    JSON::Value toJSON() const { return JSON::Value::array(); }

    friend bool operator==(const Tuple0&, const Tuple0&) = default;
};

template <typename A>
struct Tuple1 {
    A a;

    explicit Tuple1(A a) : a(std::move(a)) {}

    static Tuple1 fromJSON(const JSON::Reader& reader)
    {
        detail::requireArray(reader);
        return Tuple1(detail::element<A>(reader, 0));
    }
    JSON::Value toJSON() const { return JSON::Value::array({ JSON::Coding<A>::encode(a) }); }

    friend bool operator==(const Tuple1&, const Tuple1&) = default;
};

template <typename A, typename B>
struct Tuple2 {
    A a;
    B b;

    Tuple2(A a, B b) : a(std::move(a)), b(std::move(b)) {}

    static Tuple2 fromJSON(const JSON::Reader& reader)
    {
        detail::requireArray(reader);
        // The first element is decoded into a local before the constructor call. Function
        // arguments are evaluated in an unspecified order, so without the local, element 1 could
        // be decoded and fail before element 0.
        A first = detail::element<A>(reader, 0);
        return Tuple2(std::move(first), detail::element<B>(reader, 1));
    }
    JSON::Value toJSON() const
    {
        return JSON::Value::array({ JSON::Coding<A>::encode(a), JSON::Coding<B>::encode(b) });
    }

    friend bool operator==(const Tuple2&, const Tuple2&) = default;
};

template <typename A, typename B, typename C>
struct Tuple3 {
    A a;
    B b;
    C c;

    Tuple3(A a, B b, C c) : a(std::move(a)), b(std::move(b)), c(std::move(c)) {}

    static Tuple3 fromJSON(const JSON::Reader& reader)
    {
        detail::requireArray(reader);
        // Locals again keep the decoding in index order 0, 1, 2, so the first bad element is the
        // one that fails.
        A first = detail::element<A>(reader, 0);
        B second = detail::element<B>(reader, 1);
        return Tuple3(std::move(first), std::move(second), detail::element<C>(reader, 2));
    }
    JSON::Value toJSON() const
    {
        return JSON::Value::array({ JSON::Coding<A>::encode(a), JSON::Coding<B>::encode(b),
                                    JSON::Coding<C>::encode(c) });
    }

    friend bool operator==(const Tuple3&, const Tuple3&) = default;
};

} // namespace DBus
