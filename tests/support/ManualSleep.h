#pragma once

// A Core::Sleep for tests: records every wait asked of it and ends it either on the
// next turn of the event loop (immediate) or when the test releases it (manual).
// A cancelled token ends a wait with Core::CancelledError, as the real sleep does.

#include "Core/Result.h"
#include "Core/Sleep.h"

#include <QList>

#include <chrono>
#include <memory>

namespace TestSupport {

class ManualSleep {
public:
    enum class Mode { immediate, manual };

    explicit ManualSleep(Mode mode = Mode::immediate);

    // The function to inject; it shares this object's record.
    Core::Sleep sleep() const;

    // Every wait asked for so far, in order.
    QList<std::chrono::milliseconds> requested() const;
    // Waits not yet ended (manual mode).
    int pendingCount() const;
    // Ends every pending wait normally.
    void releaseAll();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace TestSupport
