/*
 * Converts the stored degrees to and from radians for sin and cos, and hashes angles in step with
 * operator==.
 */
#include "Geometry/Angle.h"

#include <QHashFunctions>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace NodraGeometry {

Angle Angle::fromRadians(double radians)
{
    // Example: pi / 2 radians gives 90 degrees; the result is not wrapped into any range.
    return Angle(radians * 180 / std::numbers::pi);
}

double Angle::radians() const
{
    return degrees * std::numbers::pi / 180;
}

void Angle::setRadians(double radians)
{
    degrees = radians * 180 / std::numbers::pi;
}

double Angle::sin() const
{
    return std::sin(radians());
}

double Angle::cos() const
{
    return std::cos(radians());
}

size_t hashDouble(double value, size_t seed) noexcept
{
    if (value == 0)
        value = 0; // folds -0 into +0
    return ::qHash(std::bit_cast<quint64>(value), seed);
}

size_t qHash(Angle angle, size_t seed) noexcept
{
    // Goes through hashDouble so that Angle(0) and Angle(-0.0), which compare equal, also hash
    // alike.
    return hashDouble(angle.degrees, seed);
}

} // namespace NodraGeometry
