#pragma once

#include "Connectivity/PathMonitor.h"
#include "Core/Published.h"

#include <memory>
#include <vector>

// Whether the computer can reach a network over Wi-Fi, over wired Ethernet and
// over any interface, as three flags that start false and follow the platform's
// path monitoring. Lives on the main thread; the flags change and publish there.
class NetworkConnectivityMonitor {
public:
    explicit NetworkConnectivityMonitor(PathMonitorFactory makePathMonitor);
    ~NetworkConnectivityMonitor();
    NetworkConnectivityMonitor(const NetworkConnectivityMonitor&) = delete;
    NetworkConnectivityMonitor& operator=(const NetworkConnectivityMonitor&) = delete;

    // The process-wide monitor over the platform, made on first use (on the main
    // thread) and never destroyed.
    static NetworkConnectivityMonitor& shared();

    bool isWiFiAccessible() const { return m_isWiFiAccessible.value(); }
    bool isEthernetAccessible() const { return m_isEthernetAccessible.value(); }
    bool isNetworkAccessible() const { return m_isNetworkAccessible.value(); }

    // Every update, also one that repeats the value, as part of setting it: a
    // subscriber that reads the flag during the delivery still reads the old value.
    Core::Publisher<bool> isWiFiAccessiblePublisher() const { return m_isWiFiAccessible.publisher(); }
    Core::Publisher<bool> isEthernetAccessiblePublisher() const { return m_isEthernetAccessible.publisher(); }
    Core::Publisher<bool> isNetworkAccessiblePublisher() const { return m_isNetworkAccessible.publisher(); }

    // Wi-Fi, wired Ethernet, any; they run for the monitor's lifetime.
    const std::vector<std::unique_ptr<PathMonitor>>& pathMonitors() const { return m_pathMonitors; }

private:
    Core::Published<bool> m_isWiFiAccessible{false};
    Core::Published<bool> m_isEthernetAccessible{false};
    Core::Published<bool> m_isNetworkAccessible{false};
    // Handlers reach the monitor only while this lives.
    std::shared_ptr<NetworkConnectivityMonitor*> m_self;
    std::vector<std::unique_ptr<PathMonitor>> m_pathMonitors;
};
