#pragma once

#include "Geometry/Angle.h"
#include "Geometry/PhysicalReferenceCircle.h"

namespace NodraGeometry {

struct AudioPosition;
struct InterfacePosition;

// A speaker's measured place in the room: metres, height z, orientation.
struct PhysicalPosition {
    double x = 0;
    double y = 0;
    double z = 0;
    Angle rotation;

    static constexpr PhysicalPosition zero() { return {}; }

    // Back from normalised coordinates: z is 0, as the height was dropped.
    static PhysicalPosition from(const AudioPosition& position, const PhysicalReferenceCircle& relativeTo);
    static PhysicalPosition from(const InterfacePosition& position, const PhysicalReferenceCircle& relativeTo);

    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

size_t qHash(const PhysicalPosition& position, size_t seed = 0) noexcept;

} // namespace NodraGeometry
