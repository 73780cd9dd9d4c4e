#pragma once

#include "Geometry/Angle.h"
#include "Geometry/PhysicalReferenceCircle.h"

namespace NodraGeometry {

struct PhysicalPosition;
struct AudioPosition;

// A normalised position turned a quarter turn, as the room map draws it.
struct InterfacePosition {
    double x = 0;
    double y = 0;
    Angle rotation;

    static constexpr InterfacePosition zero() { return {}; }

    static InterfacePosition from(const AudioPosition& position);
    static InterfacePosition from(const PhysicalPosition& position, const PhysicalReferenceCircle& relativeTo);

    friend bool operator==(const InterfacePosition&, const InterfacePosition&) = default;
};

size_t qHash(const InterfacePosition& position, size_t seed = 0) noexcept;

} // namespace NodraGeometry
