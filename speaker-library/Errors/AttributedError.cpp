#include "Errors/AttributedError.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

namespace {

const Logging::Logger& attributedErrorLogger()
{
    static const Logging::Logger logger = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".AttributedError"));
    return logger;
}

void logUninterpretable(const QString& typeName)
{
    NLOG_DEBUG(attributedErrorLogger(),
               QStringLiteral("Unable to interpret as AttributedError: ") + typeName);
}

} // namespace

const AttributedError* attributedError(const std::exception& error)
{
    // Our stand-ins for the platform's URL, Bluetooth and MQTT channel errors derive
    // from AttributedError themselves, so one test covers every kind.
    if (const auto* attributed = dynamic_cast<const AttributedError*>(&error))
        return attributed;
    logUninterpretable(Core::typeNameOf(error));
    return nullptr;
}

const AttributedError* attributedError(const std::exception_ptr& error)
{
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        // rethrow_exception throws the stored object itself, so the pointer outlives
        // this handler as long as the caller keeps the exception_ptr.
        return attributedError(failure);
    } catch (...) {
        logUninterpretable(QStringLiteral("unknown exception"));
    }
    return nullptr;
}

bool isTransient(const std::exception& error)
{
    const AttributedError* attributed = attributedError(error);
    return attributed && attributed->isTransient();
}

bool isTransient(const std::exception_ptr& error)
{
    const AttributedError* attributed = attributedError(error);
    return attributed && attributed->isTransient();
}
