/*
 * Keeps three published flags (Wi-Fi, wired Ethernet and any network) in step with three path
 * monitors from the given factory, one per watch; the last has no interface filter. Each monitor's
 * callback sets its flag to whether the path is satisfied.
 */
#include "Connectivity/NetworkConnectivityMonitor.h"

#include "Connectivity/QtPathMonitor.h"

#include <optional>

// The callbacks hold only a weak pointer to this heap cell, so a callback that runs after m_self
// is released returns without touching the monitor.
NetworkConnectivityMonitor::NetworkConnectivityMonitor(PathMonitorFactory makePathMonitor)
    : m_self(std::make_shared<NetworkConnectivityMonitor*>(this))
{
    using InterfaceType = PathMonitor::InterfaceType;
    struct Watch {
        std::optional<InterfaceType> interfaceType;
        Core::Published<bool> NetworkConnectivityMonitor::*flag;
    };
    const Watch watches[] = {
        {InterfaceType::wifi, &NetworkConnectivityMonitor::m_isWiFiAccessible},
        {InterfaceType::wiredEthernet, &NetworkConnectivityMonitor::m_isEthernetAccessible},
        {std::nullopt, &NetworkConnectivityMonitor::m_isNetworkAccessible},
    };
    for (const Watch& watch : watches) {
        std::unique_ptr<PathMonitor> monitor = makePathMonitor(watch.interfaceType);
        std::weak_ptr<NetworkConnectivityMonitor*> weakSelf = m_self;
        monitor->start([weakSelf, flag = watch.flag](PathMonitor::Status status) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            ((*self)->*flag).set(status == PathMonitor::Status::satisfied);
        });
        m_pathMonitors.push_back(std::move(monitor));
    }
}

NetworkConnectivityMonitor::~NetworkConnectivityMonitor() = default;

NetworkConnectivityMonitor& NetworkConnectivityMonitor::shared()
{
    // Made with new and never deleted, so it stays valid until the process exits.
    static NetworkConnectivityMonitor* const monitor = new NetworkConnectivityMonitor(QtPathMonitor::factory());
    return *monitor;
}
