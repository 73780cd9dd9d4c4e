#pragma once

#include "SoftwareVersion/NodraSoftwareVersion.h"
#include "SoftwareVersion/SemanticVersion.h"

#include <cstdint>
#include <optional>

// A speaker feature that only some software versions offer.
class SoftwareFeature {
public:
    enum Value { rebonding, wifiRepair, timeSyncTarNetStatus };

    constexpr SoftwareFeature(Value value) : m_value(value) {}
    constexpr Value value() const { return m_value; }

    struct MinimumVersions {
        std::optional<SemanticVersion> release;
        std::optional<std::int64_t> developmentBuild;
    };
    MinimumVersions minimumVersions() const;

    // Releases by their semantic version (the suffix plays no part), development
    // builds by their number; branch builds never.
    bool isSupported(const NodraSoftwareVersion& by) const;

    friend bool operator==(SoftwareFeature, SoftwareFeature) = default;

private:
    Value m_value;
};

size_t qHash(SoftwareFeature feature, size_t seed = 0) noexcept;
