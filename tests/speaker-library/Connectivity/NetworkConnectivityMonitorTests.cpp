#include "Connectivity/NetworkConnectivityMonitor.h"
#include "Connectivity/QtPathMonitor.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

using InterfaceType = PathMonitor::InterfaceType;
using Status = PathMonitor::Status;

// Path monitors whose updates the test sends. The handlers outlive the monitors,
// as a platform callback might.
struct FakePaths {
    std::map<int, PathMonitor::UpdateHandler> handlers; // 0 Wi-Fi, 1 Ethernet, 2 any
    std::vector<int> startOrder;

    static int index(std::optional<InterfaceType> type)
    {
        if (!type)
            return 2;
        return *type == InterfaceType::wifi ? 0 : 1;
    }

    PathMonitorFactory factory()
    {
        return [this](std::optional<InterfaceType> type) -> std::unique_ptr<PathMonitor> {
            struct Monitor : PathMonitor {
                FakePaths* paths;
                int index;
                void start(UpdateHandler handler) override
                {
                    paths->startOrder.push_back(index);
                    paths->handlers[index] = std::move(handler);
                }
            };
            auto monitor = std::make_unique<Monitor>();
            monitor->paths = this;
            monitor->index = index(type);
            return monitor;
        };
    }

    void send(int index, Status status) { handlers.at(index)(status); }
};

} // namespace

TEST(NetworkConnectivityMonitorTests, FlagsStartFalseAndFollowTheirOwnPath)
{
    FakePaths paths;
    NetworkConnectivityMonitor monitor(paths.factory());
    EXPECT_EQ(paths.startOrder, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(monitor.pathMonitors().size(), 3u);
    EXPECT_FALSE(monitor.isWiFiAccessible());
    EXPECT_FALSE(monitor.isEthernetAccessible());
    EXPECT_FALSE(monitor.isNetworkAccessible());

    paths.send(0, Status::satisfied);
    EXPECT_TRUE(monitor.isWiFiAccessible());
    EXPECT_FALSE(monitor.isNetworkAccessible()); // until its own monitor says so
    paths.send(2, Status::satisfied);
    EXPECT_TRUE(monitor.isNetworkAccessible());
    EXPECT_FALSE(monitor.isEthernetAccessible());

    paths.send(0, Status::requiresConnection);
    EXPECT_FALSE(monitor.isWiFiAccessible());
    paths.send(2, Status::unsatisfied);
    EXPECT_FALSE(monitor.isNetworkAccessible());
}

TEST(NetworkConnectivityMonitorTests, EveryUpdateIsPublishedBeforeItIsStored)
{
    FakePaths paths;
    NetworkConnectivityMonitor monitor(paths.factory());
    std::vector<std::pair<bool, bool>> seen; // delivered, read during delivery
    auto subscription = monitor.isEthernetAccessiblePublisher().sink(
        [&](bool value) { seen.emplace_back(value, monitor.isEthernetAccessible()); });
    paths.send(1, Status::satisfied);
    paths.send(1, Status::satisfied);
    paths.send(1, Status::unsatisfied);
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}, {false, true}}));
}

TEST(NetworkConnectivityMonitorTests, UpdatesAfterTheMonitorIsGoneAreIgnored)
{
    FakePaths paths;
    // The monitor lives in storage of the test's own, so that a handler that reached
    // it after its end would show in what its subscribers receive, not as a crash.
    alignas(NetworkConnectivityMonitor) std::byte storage[sizeof(NetworkConnectivityMonitor)];
    auto* monitor = new (storage) NetworkConnectivityMonitor(paths.factory());
    std::vector<bool> delivered;
    // The publishers and subscriptions outlive the monitor (and keep its flags' state).
    const std::vector<Core::Publisher<bool>> publishers{monitor->isWiFiAccessiblePublisher(),
                                                        monitor->isEthernetAccessiblePublisher(),
                                                        monitor->isNetworkAccessiblePublisher()};
    Core::SubscriptionSet subscriptions;
    for (const auto& publisher : publishers)
        subscriptions.insert(publisher.sink([&](bool value) { delivered.push_back(value); }));
    paths.send(0, Status::satisfied);
    ASSERT_EQ(delivered, (std::vector<bool>{false, false, false, true}));

    monitor->~NetworkConnectivityMonitor();
    for (int index : {0, 1, 2})
        paths.send(index, Status::satisfied);
    EXPECT_EQ(delivered, (std::vector<bool>{false, false, false, true}));
}

// The platform path monitor never crashes, backend or not; without one (or
// without a network) it reports the path unusable.
TEST(NetworkConnectivityMonitorTests, PlatformMonitorReportsAStatus)
{
    std::vector<Status> statuses;
    QtPathMonitor any(std::nullopt);
    QtPathMonitor wifi(InterfaceType::wifi);
    any.start([&](Status status) { statuses.push_back(status); });
    wifi.start([&](Status status) { statuses.push_back(status); });
    EXPECT_TRUE(statuses.empty()); // the first state comes from the event loop
    EXPECT_TRUE(TestSupport::waitUntil([&] { return statuses.size() >= 2; }));
}

TEST(NetworkConnectivityMonitorTests, SharedMonitorIsMadeOnce)
{
    NetworkConnectivityMonitor& shared = NetworkConnectivityMonitor::shared();
    EXPECT_EQ(&shared, &NetworkConnectivityMonitor::shared());
    EXPECT_EQ(shared.pathMonitors().size(), 3u);
    TestSupport::processEvents(); // first path states arrive without harm
}
