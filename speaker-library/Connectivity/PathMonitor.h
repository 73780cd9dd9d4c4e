#pragma once

#include <functional>
#include <memory>
#include <optional>

// Watches whether the computer has a usable network path, over one kind of
// interface or over any. The seam between the connectivity monitor and the
// platform; tests put in their own.
class PathMonitor {
public:
    enum class InterfaceType { wifi, wiredEthernet };
    enum class Status { satisfied, unsatisfied, requiresConnection };
    using UpdateHandler = std::function<void(Status)>;

    virtual ~PathMonitor() = default;

    // Starts reporting; each change of the path (and the first state) reaches the
    // handler on the main thread. Called once, on the main thread.
    virtual void start(UpdateHandler handler) = 0;
};

// Makes the monitor for an interface type, or for any interface when there is none.
using PathMonitorFactory =
    std::function<std::unique_ptr<PathMonitor>(std::optional<PathMonitor::InterfaceType> requiredInterfaceType)>;
