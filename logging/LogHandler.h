#pragma once

#include "logging/LogLevel.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <optional>

namespace Logging {

using Metadata = QMap<QString, QString>;

// Where a log call of a logger goes. The logger tests the level before the call
// reaches log(); a handler does not test it again.
class LogHandler {
public:
    virtual ~LogHandler() = default;

    virtual void log(Level level, const QString& message, const Metadata& metadata,
                     const char* source, const char* file, const char* function, int line) = 0;

    // Read on every log call from any thread; relaxed is enough for a lone byte.
    Level logLevel() const { return m_logLevel.load(std::memory_order_relaxed); }
    void setLogLevel(Level level) { m_logLevel.store(level, std::memory_order_relaxed); }

    std::optional<QString> metadataValue(const QString& key) const;
    void setMetadataValue(const QString& key, const std::optional<QString>& value);
    const Metadata& metadata() const { return m_metadata; }
    void setMetadata(const Metadata& metadata) { m_metadata = metadata; }

private:
    std::atomic<Level> m_logLevel{Level::info};
    Metadata m_metadata;
};

} // namespace Logging
