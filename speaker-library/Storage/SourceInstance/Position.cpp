/*
 * Converts a handle key to and from its one-character raw text, and hashes keys and positions. For
 * the four keys, rawValue and key undo each other; for example, "L" gives left, and left gives
 * "L".
 */
#include "Storage/SourceInstance/Position.h"

#include "ValueTypes/Hasher.h"

namespace Storage::SourceInstanceTypes {

QString Position::rawValue(Key key)
{
    // Every enumerator returns inside the switch. Only a value outside the enum would reach the
    // end.
    switch (key) {
    case Key::source:
        return QStringLiteral("0");
    case Key::left:
        return QStringLiteral("L");
    case Key::center:
        return QStringLiteral("C");
    case Key::right:
        return QStringLiteral("R");
    }
    Q_UNREACHABLE();
}

std::optional<Position::Key> Position::key(QStringView rawValue)
{
    // A text that is not exactly one character long, the empty text included, names no key.
    if (rawValue.size() != 1)
        return std::nullopt;
    switch (rawValue[0].unicode()) {
    case u'0':
        return Key::source;
    case u'L':
        return Key::left;
    case u'C':
        return Key::center;
    case u'R':
        return Key::right;
    default:
        return std::nullopt;
    }
}

size_t qHash(Position::Key key, size_t seed) noexcept
{
    // A key is hashed by its enumerator number, from 0 for source to 3 for right.
    return ::qHash(static_cast<int>(key), seed);
}

size_t qHash(const Position& position, size_t seed) noexcept
{
    return Hasher(seed)
        .add(position.x)
        .add(position.y)
        .add(position.rotation)
        .add(position.snapToNodra)
        .add(position.version)
        .result();
}

} // namespace Storage::SourceInstanceTypes
