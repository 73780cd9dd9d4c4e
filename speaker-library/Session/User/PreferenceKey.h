#pragma once

#include "JSON/Coding.h"

#include <QString>

#include <concepts>

// Names one preference, the type of its value and the value read when none is
// stored (or the stored one does not decode):
//   struct ShowsHints { using Value = bool; static QString key() { return "showsHints"; }
//                       static bool defaultValue() { return true; } };
template <typename K>
concept PreferenceKey = requires {
    typename K::Value;
    { K::key() } -> std::convertible_to<QString>;
    { K::defaultValue() } -> std::convertible_to<typename K::Value>;
    { JSON::encode(std::declval<const typename K::Value&>()) };
    { JSON::decode<typename K::Value>(QByteArray()) } -> std::same_as<typename K::Value>;
};
