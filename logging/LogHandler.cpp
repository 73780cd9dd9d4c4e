/*
 * Reads and edits a handler's metadata by key: an absent key reads as no value, and setting no
 * value removes the key.
 */
#include "logging/LogHandler.h"

namespace Logging {

std::optional<QString> LogHandler::metadataValue(const QString& key) const
{
    const auto found = m_metadata.constFind(key);
    if (found == m_metadata.cend())
        return std::nullopt;
    return *found;
}

void LogHandler::setMetadataValue(const QString& key, const std::optional<QString>& value)
{
    if (value)
        m_metadata.insert(key, *value);
    else
        m_metadata.remove(key);
}

} // namespace Logging
