/*
 * Maps normalised audio positions into the room map's frame by a quarter turn, and reaches
 * physical positions by way of the audio frame. Example: audio (1, 0) becomes interface (0, 1),
 * with the rotation raised by detail::quarterTurn.
 */
#include "Geometry/InterfacePosition.h"

#include "Geometry/AudioPosition.h"
#include "Geometry/PhysicalPosition.h"
#include "Geometry/Turn.h"

namespace NodraGeometry {

InterfacePosition InterfacePosition::from(const AudioPosition& position)
{
    return {-position.y, position.x, position.rotation + detail::quarterTurn};
}

InterfacePosition InterfacePosition::from(const PhysicalPosition& position, const PhysicalReferenceCircle& relativeTo)
{
    // Going through AudioPosition keeps the circle normalisation and the quarter turn each in one
    // place.
    return from(AudioPosition::from(position, relativeTo));
}

size_t qHash(const InterfacePosition& position, size_t seed) noexcept
{
    seed = hashDouble(position.x, seed);
    seed = hashDouble(position.y, seed);
    return qHash(position.rotation, seed);
}

} // namespace NodraGeometry
