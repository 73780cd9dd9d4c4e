/*
 * Stores an encoding failure; its description always starts with the only kind there is,
 * invalidValue.
 */
#include "JSON/EncodingError.h"

namespace JSON {

EncodingError::EncodingError(Kind kind, QString debugDescription)
    : m_kind(kind), m_debugDescription(std::move(debugDescription))
{
}

QString EncodingError::description() const
{
    return QLatin1String("invalidValue: ") + m_debugDescription;
}

} // namespace JSON
