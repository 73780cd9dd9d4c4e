/*
 * Turns normalised positions back into room coordinates: turn by the circle's rotation, multiply
 * by its radius, then add its centre, the reverse order of AudioPosition::from. Interface
 * positions pass through AudioPosition first. The hash covers x, y, z and rotation in order.
 */
#include "Geometry/PhysicalPosition.h"

#include "Geometry/AudioPosition.h"
#include "Geometry/InterfacePosition.h"
#include "Geometry/Turn.h"

namespace NodraGeometry {

PhysicalPosition PhysicalPosition::from(const AudioPosition& position, const PhysicalReferenceCircle& relativeTo)
{
    // Applies the same usableOrUnit substitution as AudioPosition::from, so both directions use
    // the same circle.
    const PhysicalReferenceCircle circle = relativeTo.usableOrUnit();
    const detail::Turned turned = detail::turn(position.x, position.y, circle.rotation);
    // z is always 0 here. Example: with a circle centred at (1, 1) with radius 2, the turned point
    // (1, 0) gives x = 3, y = 1.
    return {turned.a * circle.radius + circle.x, turned.b * circle.radius + circle.y, 0,
            position.rotation + circle.rotation};
}

PhysicalPosition PhysicalPosition::from(const InterfacePosition& position, const PhysicalReferenceCircle& relativeTo)
{
    return from(AudioPosition::from(position), relativeTo);
}

size_t qHash(const PhysicalPosition& position, size_t seed) noexcept
{
    seed = hashDouble(position.x, seed);
    seed = hashDouble(position.y, seed);
    seed = hashDouble(position.z, seed);
    return qHash(position.rotation, seed);
}

} // namespace NodraGeometry
