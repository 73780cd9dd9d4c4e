#pragma once

#include "Geometry/Angle.h"

namespace NodraGeometry {

// A room's reference circle in metres, to which speaker positions are normalised.
struct PhysicalReferenceCircle {
    double x = 0;
    double y = 0;
    double radius = 1;
    Angle rotation;

    // Centre 0, 0, radius 1, rotation 0: physical and audio coordinates coincide.
    static constexpr PhysicalReferenceCircle unit() { return {}; }

    // A circle normalises only with a finite, positive radius; others would turn
    // every position into infinities or NaN.
    bool hasUsableRadius() const;
    // This circle, or the unit circle when the radius is unusable.
    PhysicalReferenceCircle usableOrUnit() const { return hasUsableRadius() ? *this : unit(); }

    friend bool operator==(const PhysicalReferenceCircle&, const PhysicalReferenceCircle&) = default;
};

size_t qHash(const PhysicalReferenceCircle& circle, size_t seed = 0) noexcept;

} // namespace NodraGeometry
