#pragma once

#include "JSON/Coding.h"

#include <QString>

#include <concepts>

namespace NodraBluetooth {

// A set-up answer: one JSON object that the speaker announces with the "rsp" member
// equal to the type's responseType. The record has no field for "rsp" and ignores
// every member it does not declare. redacted() is the copy that may be logged.
template <typename T>
concept NodraBluetoothResponse = requires(const T& response, const JSON::Reader& reader) {
    { T::responseType } -> std::convertible_to<const char*>;
    { T::typeName() } -> std::convertible_to<QString>;
    { T::fromJSON(reader) } -> std::same_as<T>;
    { response.toJSON() } -> std::same_as<JSON::Value>;
    { response.redacted() } -> std::same_as<T>;
    { response.description() } -> std::convertible_to<QString>;
};

} // namespace NodraBluetooth
