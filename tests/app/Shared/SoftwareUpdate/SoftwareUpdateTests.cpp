// The updater layer: the standard ordering of version texts, the application's
// comparator in front of it, the feed updater and the controller.

#include "Shared/SoftwareUpdate/FeedUpdater.h"
#include "Shared/SoftwareUpdate/SoftwareUpdateController.h"
#include "Shared/SoftwareUpdate/StandardVersionComparator.h"
#include "Shared/SoftwareUpdate/UpdaterDelegate.h"
#include "Shared/SoftwareUpdate/VersionComparator.h"

#include "HTTPFake.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

using Ordering = VersionComparing::Ordering;
using Kind = Updater::CheckResult::Kind;
using TestSupport::LogCapture;

// gtest calls this to print CheckResult values in failure messages, showing the kind as its
// integer value.
void PrintTo(const Updater::CheckResult& result, std::ostream* out)
{
    *out << "{kind " << int(result.kind) << ", version \"" << result.version.toStdString() << "\"}";
}

namespace {

// Evaluated during static initialisation, so the log capture is set up before any test in this
// file runs.
const bool logCaptureInstalled = LogCapture::install();

// Each case gives the expected ordering of first relative to second; ascending means first is
// older.
struct OrderingCase {
    const char* first;
    const char* second;
    Ordering expected;
};

TEST(StandardVersionComparatorTest, OrdersVersionTexts)
{
    // "007" equals "7", so leading zeros do not count. The twenty-digit pair is still ordered
    // correctly. An empty text comes before "1".
    const OrderingCase cases[] = {
        {"1.0", "1.0", Ordering::same},
        {"1.0", "1.1", Ordering::ascending},
        {"1.10", "1.9", Ordering::descending}, // numbers, not text
        {"1.5", "1.5.1", Ordering::ascending}, // going on with a number is newer
        {"1.5b", "1.5", Ordering::ascending},  // going on with letters is older
        {"1.0b1", "1.0", Ordering::ascending},
        {"1.0a", "1.0b", Ordering::ascending},
        {"1.0.1", "1.0b", Ordering::descending}, // a separator outranks letters
        {"2", "10", Ordering::ascending},
        {"007", "7", Ordering::same},
        {"99999999999999999999", "100000000000000000000", Ordering::ascending}, // beyond 64 bits
        {"2.1 123", "2.1 124", Ordering::ascending},
        {"", "1", Ordering::ascending},
    };
    StandardVersionComparator comparator;
    // The failure message names the pair, because one expectation covers every row.
    for (const auto& row : cases) {
        EXPECT_EQ(comparator.compareVersion(QString::fromLatin1(row.first), QString::fromLatin1(row.second)),
                  row.expected)
            << row.first << " vs " << row.second;
    }
}

TEST(VersionComparatorTest, PrependsTheShortVersionToBareTexts)
{
    LogCapture logs(QStringLiteral("com.olvane.VersionComparator"));
    // With a short version of 2.1, a text without a blank gets "2.1 " put in front. A text that
    // already has a blank is kept as it is.
    const VersionComparator comparator(QStringLiteral("2.1"));
    EXPECT_EQ(comparator.normalized(QStringLiteral("123")), QStringLiteral("2.1 123"));
    EXPECT_EQ(comparator.normalized(QStringLiteral("2.0 99")), QStringLiteral("2.0 99"));

    // The blank decides, not the numbers: "2.0 99" stays older than the bare 100.
    EXPECT_EQ(comparator.compareVersion(QStringLiteral("2.0 99"), QStringLiteral("100")), Ordering::ascending);
    // Each prepend is logged, including the one from the standalone normalized call. The
    // comparison then logs its normalized pair.
    EXPECT_EQ(logs.messages(), (QStringList{QStringLiteral("Prepending version number: 123"),
                                            QStringLiteral("Prepending version number: 100"),
                                            QStringLiteral("Compare 2.0 99 to 2.1 100")}));
}

TEST(VersionComparatorTest, ShortVersionIsTheApplicationVersionOrZero)
{
    // The application version is global state, so it is saved and restored for later tests.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    // An empty application version gives "0".
    EXPECT_EQ(VersionComparator().shortVersion(), QStringLiteral("0"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.4.5"));
    EXPECT_EQ(VersionComparator().shortVersion(), QStringLiteral("3.4.5"));
    QCoreApplication::setApplicationVersion(saved);
}

// Answers the three questions as the test sets them.
class ScriptedDelegate : public UpdaterDelegate {
public:
    bool updaterShouldPromptForPermissionToCheckForUpdates(Updater&) override
    {
        // Each question is counted, so a test can check how often the updater asks.
        ++permissionQuestions;
        return promptForPermission;
    }
    std::shared_ptr<const VersionComparing> versionComparatorForUpdater(Updater&) override { return comparator; }
    // The delegate never takes over installing an update on quit.
    bool updaterWillInstallUpdateOnQuit(Updater&, std::function<void()>) override { return false; }

    bool promptForPermission = false;
    int permissionQuestions = 0;
    // This comparator's short version, 1.2.0, matches the running version the fixture sets.
    std::shared_ptr<const VersionComparing> comparator = std::make_shared<VersionComparator>(QStringLiteral("1.2.0"));
};

class FeedUpdaterTest : public testing::Test {
protected:
    // Every updater in these tests sees 1.2.0 as the running version; the destructor clears it
    // again.
    FeedUpdaterTest() { QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0")); }
    ~FeedUpdaterTest() override { QCoreApplication::setApplicationVersion(QString()); }

    // The feed URL lives in the settings; without it, there is no feed.
    void setFeed(const char* url) { QSettings().setValue(FeedUpdater::feedURLKey(), QString::fromLatin1(url)); }
    void answerFeed(int status, const QByteArray& body)
    {
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/feed.json"), status, body);
    }
    std::shared_ptr<FeedUpdater> makeUpdater()
    {
        // Every result the updater shows is recorded, so tests can tell shown results from silent
        // ones.
        return std::make_shared<FeedUpdater>(cloud.handler(),
                                             [this](const Updater::CheckResult& result) { shown.append(result); });
    }
    int feedRequests() const { return int(cloud.requests().size()); }

    TestSupport::HTTPFake cloud;
    ScriptedDelegate delegate;
    QList<Updater::CheckResult> shown;
};

TEST_F(FeedUpdaterTest, WithoutAFeedUpdatesComeFromThePackageManager)
{
    LogCapture logs(QStringLiteral("com.olvane.SoftwareUpdate"));
    SoftwareUpdateController controller(makeUpdater(), &delegate);
    controller.updater().checkForUpdatesInBackground();
    // A background check without a feed only logs.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !logs.entries().isEmpty(); }));
    EXPECT_EQ(logs.messages(),
              QStringList{QStringLiteral("No update feed is set: updates come from the system's package manager")});
    EXPECT_TRUE(shown.isEmpty()); // a background check shows nothing

    // A user's check shows a noFeed result and makes no request.
    controller.checkForUpdates();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, (QList<Updater::CheckResult>{{Kind::noFeed, {}}}));
    EXPECT_EQ(feedRequests(), 0);
}

TEST_F(FeedUpdaterTest, ComparesTheFeedsVersionThroughTheDelegatesComparator)
{
    struct Case {
        int status;
        QByteArray body;
        Updater::CheckResult expected;
    };
    // 1.10.0 is numerically newer than 1.2.0, and a 1.2.0 beta is older, so it counts as up to
    // date. A non-string version, a body that is not JSON and a non-200 status each fail with no
    // version.
    const Case cases[] = {
        {200, R"({"version":"1.10.0"})", {Kind::updateAvailable, QStringLiteral("1.10.0")}},
        {200, R"({"version":"1.2.0"})", {Kind::upToDate, QStringLiteral("1.2.0")}},
        {200, R"({"version":"1.2.0b1"})", {Kind::upToDate, QStringLiteral("1.2.0b1")}},
        {200, R"({"version":12})", {Kind::failed, {}}},
        {200, "not json", {Kind::failed, {}}},
        {404, R"({"version":"9.0"})", {Kind::failed, {}}},
    };
    setFeed("https://updates.example/feed.json");
    for (const auto& row : cases) {
        // A fresh fake for each case, so each check sees only its own answer.
        TestSupport::HTTPFake feed;
        feed.answer(QStringLiteral("GET"), QStringLiteral("/feed.json"), row.status, row.body);
        const auto updater = std::make_shared<FeedUpdater>(feed.handler());
        updater->setDelegate(&delegate);
        EXPECT_EQ(TestSupport::runTask(updater->check()), row.expected) << row.body.constData();
    }
}

TEST_F(FeedUpdaterTest, AFeedThatIsNotHTTPSIsNeverFetched)
{
    // A plain http feed is refused before any request: its answer is prepared but never fetched.
    setFeed("http://updates.example/feed.json");
    answerFeed(200, R"({"version":"9.0"})");
    const auto updater = makeUpdater();
    EXPECT_EQ(TestSupport::runTask(updater->check()).kind, Kind::failed);
    EXPECT_EQ(feedRequests(), 0);
}

TEST_F(FeedUpdaterTest, BackgroundChecksWaitForPermissionWhenTheDelegateWantsToAsk)
{
    setFeed("https://updates.example/feed.json");
    answerFeed(200, R"({"version":"9.0"})");
    delegate.promptForPermission = true;
    {
        SoftwareUpdateController controller(makeUpdater(), &delegate);
        // The controller asks for permission once, when it is constructed; until permission is
        // given, a background check makes no request.
        EXPECT_EQ(delegate.permissionQuestions, 1);
        controller.updater().checkForUpdatesInBackground();
        TestSupport::processEvents();
        EXPECT_EQ(feedRequests(), 0);
        // The user's own check goes ahead.
        controller.checkForUpdates();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !shown.isEmpty(); }));
        EXPECT_EQ(shown.last(), (Updater::CheckResult{Kind::updateAvailable, QStringLiteral("9.0")}));
    }
    // Allowing automatic checks in settings lets the new background check fetch, which is the
    // second request.
    QSettings().setValue(FeedUpdater::automaticChecksKey(), true);
    LogCapture logs(QStringLiteral("com.olvane.SoftwareUpdate"));
    SoftwareUpdateController allowed(makeUpdater(), &delegate);
    allowed.updater().checkForUpdatesInBackground();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return feedRequests() == 2; }));
    // Let the check end: one still waiting for its answer when the suite ends is never resumed.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return logs.messages().contains(QStringLiteral("A newer version is available: 9.0"));
    }));
    // The background check shows nothing, so shown keeps only the user check's result.
    EXPECT_EQ(shown.size(), 1); // shows nothing of its own
}

TEST(FeedUpdaterMessageTest, NamesThePackageManager)
{
    // The noFeed message mentions the package manager, and the update message includes its
    // version.
    EXPECT_TRUE(FeedUpdater::message({Kind::noFeed, {}}).contains(QStringLiteral("package manager")));
    EXPECT_TRUE(FeedUpdater::message({Kind::updateAvailable, QStringLiteral("9.1")}).contains(QStringLiteral("9.1")));
}

} // namespace
