#pragma once

#include "Geometry/Angle.h"
#include "Geometry/PhysicalReferenceCircle.h"

namespace NodraGeometry {

struct PhysicalPosition;
struct InterfacePosition;

// A position normalised to a reference circle: centre at the origin, radius 1,
// rotation relative to the circle's.
struct AudioPosition {
    double x = 0;
    double y = 0;
    Angle rotation;

    static constexpr AudioPosition zero() { return {}; }

    // Drops the height. A circle without a usable radius counts as the unit circle.
    static AudioPosition from(const PhysicalPosition& position, const PhysicalReferenceCircle& relativeTo);
    // The inverse of the interface position's quarter turn.
    static AudioPosition from(const InterfacePosition& position);

    friend bool operator==(const AudioPosition&, const AudioPosition&) = default;
};

size_t qHash(const AudioPosition& position, size_t seed = 0) noexcept;

} // namespace NodraGeometry
