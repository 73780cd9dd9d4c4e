/*
 * Maps each feature to its minimum release and development build, and tests a speaker version
 * against those minimums.
 */
#include "SoftwareVersion/SoftwareFeature.h"

#include <QHashFunctions>

SoftwareFeature::MinimumVersions SoftwareFeature::minimumVersions() const
{
    // Parsed on every call. All three features share this release minimum and differ only in their
    // development build.
    const std::optional<SemanticVersion> release = SemanticVersion::fromString(u"1.4.0");
    switch (m_value) {
    case rebonding:
    case wifiRepair:
        return {release, 366};
    case timeSyncTarNetStatus:
        return {release, 342};
    }
    return {};
}

bool SoftwareFeature::isSupported(const NodraSoftwareVersion& by) const
{
    const MinimumVersions minimum = minimumVersions();
    switch (by.kind()) {
    case NodraSoftwareVersion::Kind::release:
        // A missing minimum means no release qualifies. Otherwise major, minor and patch are
        // compared in that order, so 1.10.0 counts as at least 1.4.0.
        return minimum.release && by.version() >= *minimum.release;
    case NodraSoftwareVersion::Kind::development:
        return minimum.developmentBuild && by.build() >= *minimum.developmentBuild;
    case NodraSoftwareVersion::Kind::branch:
        return false;
    }
    return false;
}

size_t qHash(SoftwareFeature feature, size_t seed) noexcept
{
    return qHash(static_cast<int>(feature.value()), seed);
}
