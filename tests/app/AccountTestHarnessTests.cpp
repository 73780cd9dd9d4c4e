// The account harness's own promise: when it goes, nothing its accounts started is
// still running, also work waiting on a real peer.

#include "Session/User/Preferences.h"

#include "AccountTestHarness.h"
#include "FakeCloud.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace AppTests;
using namespace std::chrono_literals;

namespace {

TEST(AccountHarnessTest, EndsOnlyAfterTheAccountsFetchesFromTheCloudHaveFinished)
{
    FakeCloud cloud;
    // Still on its way when the test is over.
    FakeCloud::Answer late = FakeCloud::Answer::json({{"theme", "dark"}});
    late.delay = 500ms;
    cloud.setAnswer("GET", "/v1/user/preferences", late);

    std::weak_ptr<Preferences> preferences;
    {
        AccountHarness harness;
        harness.useCloud(cloud);
        const auto account = harness.signInListed();
        preferences = account->userSession()->preferences();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !cloud.requests("GET", "/v1/user/preferences").isEmpty(); }));
    }

    // The fetch holds the account's preferences until it ends.
    EXPECT_TRUE(preferences.expired());
    EXPECT_EQ(cloud.requests("GET", "/v1/user/preferences").size(), 1);
}

} // namespace
