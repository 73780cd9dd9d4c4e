#pragma once

#include <QString>

#include <optional>

namespace Storage::SourceInstanceTypes {

// What a source is playing; every part may be unknown.
struct Metadata {
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> title;
    std::optional<double> duration;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

size_t qHash(const Metadata& metadata, size_t seed = 0) noexcept;

} // namespace Storage::SourceInstanceTypes
