#pragma once

#include "Geometry/Angle.h"

namespace NodraGeometry::detail {

// (a, b) turned by an angle: (a·cos θ − b·sin θ, a·sin θ + b·cos θ).
struct Turned {
    double a;
    double b;
};

inline Turned turn(double a, double b, Angle by)
{
    const double cos = by.cos();
    const double sin = by.sin();
    return {a * cos - b * sin, a * sin + b * cos};
}

inline constexpr Angle quarterTurn{90};

} // namespace NodraGeometry::detail
