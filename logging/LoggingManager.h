#pragma once

#include "logging/Logger.h"

#include <QString>

// Hands every component its labelled logger. (Destinations and bootstrap: see the
// logging back end.)
class LoggingManager {
public:
    static LoggingManager& shared();

    virtual ~LoggingManager() = default;
    virtual Logging::Logger logger(const QString& label);
};
