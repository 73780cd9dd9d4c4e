#pragma once

#include "logging/Logger.h"

// The one logger of speaker sessions and their connection trust ("...NodraTower.NodraSession").
const Logging::Logger& nodraSessionLogger();
