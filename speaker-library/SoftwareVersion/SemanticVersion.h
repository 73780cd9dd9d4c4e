#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

// Major, minor and patch numbers of a speaker release, ordered in that order.
struct SemanticVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    constexpr SemanticVersion() = default;
    constexpr SemanticVersion(std::int64_t major, std::int64_t minor = 0, std::int64_t patch = 0)
        : major(major), minor(minor), patch(patch)
    {
    }

    // One to three "."-separated integers; missing parts count as 0. Anything
    // else (an empty part, a fourth part, a non-number) gives nothing.
    static std::optional<SemanticVersion> fromString(QStringView string);

    // "1.4.0"
    QString description() const;
    // Drops zero parts at the end: "1.0.3", "1.2", "1".
    QString compactDescription() const;

    friend auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};

size_t qHash(const SemanticVersion& version, size_t seed = 0) noexcept;
