// The sign-in window's resource bundle: found like the shared one, and a missing one
// stops the process with a message that names it.

#include "Shared/SharedBundle.h"
#include "SignInWindow/SignInWindowBundle.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(SignInWindowBundleDeathTest, AMissingBundleStopsTheProcessNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing ships the window's bundle beside the test program.
    EXPECT_DEATH(AuthUI::signInWindowBundle(), "unable to find bundle named AuthUI_macOS");
}

TEST(SignInWindowBundleTest, TheModulesBundleIsFoundInTheFirstFolderHoldingIt)
{
    TestSupport::TempDir first;
    TestSupport::TempDir second;
    ASSERT_TRUE(QDir(second.path()).mkdir(QStringLiteral("AuthUI_macOS.bundle")));
    // A bundle of the other module does not count.
    ASSERT_TRUE(QDir(first.path()).mkdir(QStringLiteral("AuthUI_Shared.bundle")));
    const QDir found = AuthUI::requireBundle(QStringLiteral("AuthUI_macOS"), {first.path(), second.path()});
    EXPECT_EQ(found.absolutePath(), QDir(second.filePath(QStringLiteral("AuthUI_macOS.bundle"))).absolutePath());
}

} // namespace
