/*
 * Holds the logger shared by the retry tools. It also writes the debug line for each scheduled
 * wait, giving the attempt count and the delay formatted by Backoff::describeSeconds.
 */
#include "Errors/PerformWithRetry.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

namespace RetryLog {

const Logging::Logger& logger()
{
    // A function-local static, created on first use and then shared by performWithRetry and
    // RetryAdvisor.
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.RetryAdvisor"));
    return instance;
}

void logDelay(const char* function, qint64 attempts, double delaySeconds)
{
    NLOG_AT(logger(), Logging::Level::debug, function,
            QStringLiteral("attempts = ") + QString::number(attempts)
                             + QStringLiteral(", delay = ") + Backoff::describeSeconds(delaySeconds));
}

} // namespace RetryLog
