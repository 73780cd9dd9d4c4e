/*
 * Checks that a circle's radius is finite and positive, and hashes a circle from its centre,
 * radius and rotation.
 */
#include "Geometry/PhysicalReferenceCircle.h"

#include <cmath>

namespace NodraGeometry {

bool PhysicalReferenceCircle::hasUsableRadius() const
{
    return std::isfinite(radius) && radius > 0;
}

// Chains the seed through x, y, radius and then rotation, so reordering the steps changes every
// hash.
size_t qHash(const PhysicalReferenceCircle& circle, size_t seed) noexcept
{
    seed = hashDouble(circle.x, seed);
    seed = hashDouble(circle.y, seed);
    seed = hashDouble(circle.radius, seed);
    return qHash(circle.rotation, seed);
}

} // namespace NodraGeometry
