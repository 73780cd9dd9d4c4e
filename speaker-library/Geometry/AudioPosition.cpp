/*
 * Converts physical and interface positions into the normalised audio frame. From the physical
 * side it shifts by the circle's centre, divides by its radius and then turns by minus the
 * circle's rotation. From the interface side it undoes the quarter turn. The hash combines x, y
 * and rotation in that order.
 */
#include "Geometry/AudioPosition.h"

#include "Geometry/InterfacePosition.h"
#include "Geometry/PhysicalPosition.h"
#include "Geometry/Turn.h"

namespace NodraGeometry {

AudioPosition AudioPosition::from(const PhysicalPosition& position, const PhysicalReferenceCircle& relativeTo)
{
    // usableOrUnit is applied before the radius is used as a divisor below.
    const PhysicalReferenceCircle circle = relativeTo.usableOrUnit();
    // Example: with a circle centred at (1, 1) with radius 2, the position (3, 1) gives u = 1 and
    // v = 0 before the turn.
    const double u = (position.x - circle.x) / circle.radius;
    const double v = (position.y - circle.y) / circle.radius;
    const detail::Turned turned = detail::turn(u, v, -circle.rotation);
    return {turned.a, turned.b, position.rotation - circle.rotation};
}

AudioPosition AudioPosition::from(const InterfacePosition& position)
{
    // (x, y) becomes (y, -x) and the rotation loses a quarter turn. This reverses
    // InterfacePosition::from(AudioPosition), which maps (x, y) to (-y, x) and adds the quarter
    // turn.
    return {position.y, -position.x, position.rotation - detail::quarterTurn};
}

size_t qHash(const AudioPosition& position, size_t seed) noexcept
{
    seed = hashDouble(position.x, seed);
    seed = hashDouble(position.y, seed);
    return qHash(position.rotation, seed);
}

} // namespace NodraGeometry
