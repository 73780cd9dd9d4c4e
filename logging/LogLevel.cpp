/*
 * Turns levels into their names and back through one table, whose order must match the enum's,
 * since a level's value is its index.
 */
#include "logging/LogLevel.h"

#include <array>

namespace Logging {

namespace {
constexpr std::array<const char*, 7> names = {"trace", "debug", "info", "notice",
                                              "warning", "error", "critical"};
}

QString levelName(Level level)
{
    return QString::fromLatin1(names[static_cast<std::size_t>(level)]);
}

std::optional<Level> levelFromName(QStringView name)
{
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Exact and case-sensitive: "Info" gives no level.
        if (name == QLatin1String(names[index]))
            return static_cast<Level>(index);
    }
    return std::nullopt;
}

} // namespace Logging
