#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Logging {

// The seven levels, in increasing severity.
enum class Level : std::uint8_t { trace, debug, info, notice, warning, error, critical };

inline constexpr std::array<Level, 7> allLevels = {Level::trace,   Level::debug, Level::info,    Level::notice,
                                                   Level::warning, Level::error, Level::critical};

// "trace" ... "critical": the text of log lines, the stored level state and settings.
QString levelName(Level level);
std::optional<Level> levelFromName(QStringView name);

} // namespace Logging
