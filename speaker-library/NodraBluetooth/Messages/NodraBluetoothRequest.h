#pragma once

#include "JSON/Coding.h"

#include <QString>

#include <concepts>

namespace NodraBluetooth {

// A set-up request: read and written as one JSON object whose "req" member is the
// type's requestType, with a copy that may be logged in its place.
template <typename T>
concept NodraBluetoothRequest = requires(const T& request, const JSON::Reader& reader) {
    { T::requestType } -> std::convertible_to<const char*>;
    { T::typeName } -> std::convertible_to<const char*>;
    { T::fromJSON(reader) } -> std::same_as<T>;
    { request.toJSON() } -> std::same_as<JSON::Value>;
    { request.redacted() } -> std::same_as<T>;
    { request.description() } -> std::convertible_to<QString>;
};

} // namespace NodraBluetooth
