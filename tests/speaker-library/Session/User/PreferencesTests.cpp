// The preferences store: the file, the cloud fetch, pushed bags, typed access,
// announcements and uploads.

#include "Session/User/Preferences.h"

#include "LogCapture.h"
#include "UserSessionTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace UserSessionTests;
using TestSupport::LogCapture;
using TestSupport::waitUntil;

namespace {

// Drives the preferences store through Harness, which wires a recording cloud service, fake
// notifications and a temporary folder for preferences.json. Every announced change is recorded as
// key=encoded value, or key=<removed>. Tests seed the file or the cloud's answer, build the store
// with make(), then release held fetches or push notifications and wait for announcements, file
// contents and uploads to settle. Volume, Hints and Ratio give typed access by key with a default.
// The last tests cover logged failures and a store that has been stopped or released.
const bool logCaptureInstalled = LogCapture::install();
const QString label = QStringLiteral("com.olvane.NodraTower.Preferences");

// Typed descriptors: each names a key and the value returned when that key is absent or does not
// decode to Value; Ratio's double lets a test store a value that JSON cannot carry.
struct Volume {
    using Value = qint64;
    static QString key() { return QStringLiteral("a"); }
    static qint64 defaultValue() { return -1; }
};
struct Hints {
    using Value = bool;
    static QString key() { return QStringLiteral("b"); }
    static bool defaultValue() { return false; }
};
struct Ratio {
    using Value = double;
    static QString key() { return QStringLiteral("ratio"); }
    static double defaultValue() { return 0.5; }
};

struct Harness {
    Harness()
    {
        // Connects the fake session before any store exists, so the store built later in make()
        // can receive pushed bags.
        EXPECT_TRUE(notifications.connect());
    }

    std::shared_ptr<Preferences> make()
    {
        // The sink is attached only after create() returns, so anything announced during creation
        // itself is not recorded.
        preferences = Preferences::create(cloud, notifications.session, folder.path());
        // The subscription is stored in the harness's subscriptions, so the recording keeps
        // running until the harness goes.
        preferences->changes().sink([this](const Preferences::Change& change) {
            announced.append(change.first + u'=' + (change.second ? QString::fromUtf8(change.second->encoded)
                                                                   : QStringLiteral("<removed>")));
        }).store(subscriptions);
        return preferences;
    }

    QByteArray file() const
    {
        QFile file(folder.filePath(QStringLiteral("preferences.json")));
        // An absent or unreadable file reads as empty bytes, which tests use to wait for a rewrite
        // after deleting the file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QByteArray& data) const
    {
        QFile file(folder.filePath(QStringLiteral("preferences.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    qint64 fileStamp() const
    {
        return QFileInfo(folder.filePath(QStringLiteral("preferences.json"))).lastModified().toMSecsSinceEpoch();
    }

    // Members are built in declaration order, so capture starts before the folder, cloud and
    // notifications exist.
    LogCapture log{label};
    TestSupport::TempDir folder;
    std::shared_ptr<RecordingCloudService> cloud = std::make_shared<RecordingCloudService>();
    FakeNotifications notifications;
    std::shared_ptr<Preferences> preferences;
    QStringList announced;
    Core::SubscriptionSet subscriptions;
};

} // namespace

TEST(Preferences, FirstStartWithoutAFileTakesTheCloudsBag)
{
    Harness harness;
    // Holding the fetch lets the state before it lands be checked: the missing file logs one error
    // and the bag stays empty.
    harness.cloud->holdFetches = true;
    harness.cloud->preferencesAnswer = bag({{"a", 1}, {"b", true}});
    auto preferences = harness.make();

    ASSERT_EQ(harness.log.messages().size(), 1);
    EXPECT_TRUE(harness.log.messages().first().startsWith(QStringLiteral("Error loading preferences: ")));
    EXPECT_TRUE(preferences->preferenceBag().values.isEmpty());
    EXPECT_EQ(harness.cloud->calls, QStringList{QStringLiteral("fetchPreferences()")});

    harness.cloud->release();
    // After release, both keys are announced one by one, written to the file and readable through
    // typed access.
    ASSERT_TRUE(waitUntil([&] { return harness.announced.size() == 2; }));
    EXPECT_EQ(harness.announced, (QStringList{QStringLiteral("a=1"), QStringLiteral("b=true")}));
    EXPECT_EQ(harness.file(), QByteArray(R"({"a":1,"b":true})"));
    EXPECT_EQ(preferences->value<Volume>(), 1);
}

TEST(Preferences, MergeKeepsLocalKeysAndAnnouncesOnlyChangedOnes)
{
    Harness harness;
    // The file's a=2 is served until the fetch lands; the fetched bag overrides a, keeps b, which
    // the cloud omitted, and announces only a.
    harness.writeFile(R"({"a":2,"b":true})");
    harness.cloud->holdFetches = true;
    harness.cloud->preferencesAnswer = bag({{"a", 1}});
    auto preferences = harness.make();
    EXPECT_EQ(preferences->value<Volume>(), 2);
    harness.announced.clear();

    harness.cloud->release();
    ASSERT_TRUE(waitUntil([&] { return !harness.announced.isEmpty(); }));
    // Lets any late announcements arrive before the exact list is compared.
    TestSupport::processEvents();
    EXPECT_EQ(harness.announced, QStringList{QStringLiteral("a=1")});
    EXPECT_EQ(preferences->preferenceBag(), bag({{"a", 1}, {"b", true}}));
    EXPECT_EQ(harness.file(), QByteArray(R"({"a":1,"b":true})"));
}

TEST(Preferences, PushedBagsMergeOnTheMainThreadInArrivalOrder)
{
    Harness harness;
    auto preferences = harness.make();
    // The initial fetch must finish first, so its result cannot interleave with the pushed bags.
    ASSERT_TRUE(waitUntil([&] { return harness.cloud->count(QStringLiteral("fetchPreferences")) == 1; }));
    TestSupport::processEvents();

    harness.notifications.notify(QStringLiteral("PREFERENCES_CHANGED"), {{"a", 5}});
    harness.notifications.notify(QStringLiteral("PREFERENCES_CHANGED"), {{"a", 6}, {"b", false}});
    ASSERT_TRUE(waitUntil([&] { return harness.announced.size() == 3; }));
    EXPECT_EQ(harness.announced, (QStringList{QStringLiteral("a=5"), QStringLiteral("a=6"), QStringLiteral("b=false")}));
    EXPECT_EQ(harness.file(), QByteArray(R"({"a":6,"b":false})"));

    // Equal values announce nothing, yet the file is written again.
    QFile::remove(harness.folder.filePath(QStringLiteral("preferences.json")));
    // With the file deleted, an equal push still writes it again; the wait ends when the file
    // reappears, with no new announcement.
    harness.notifications.notify(QStringLiteral("PREFERENCES_CHANGED"), {{"a", 6}});
    ASSERT_TRUE(waitUntil([&] { return !harness.file().isEmpty(); }));
    EXPECT_EQ(harness.announced.size(), 3);

    // Other types and broken payloads reach nothing.
    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), {{"a", 7}});
    // A non-object payload and a message without a payload are ignored like a notification of
    // another type.
    harness.notifications.notify(QStringLiteral("PREFERENCES_CHANGED"), nlohmann::json::array({1}));
    harness.notifications.notifyRaw(R"({"type":"PREFERENCES_CHANGED"})");
    TestSupport::processEvents();
    EXPECT_EQ(preferences->value<Volume>(), 6);
    EXPECT_EQ(harness.announced.size(), 3);
}

TEST(Preferences, TypedAccess)
{
    Harness harness;
    // A string under a, Volume's key, cannot decode as qint64, so value<Volume> falls back to -1.
    harness.writeFile(R"({"a":"not a number"})");
    auto preferences = harness.make();
    ASSERT_TRUE(waitUntil([&] { return harness.cloud->count(QStringLiteral("fetchPreferences")) == 1; }));
    TestSupport::processEvents();
    harness.announced.clear();

    // Absent or undecodable: the default.
    EXPECT_EQ(preferences->value<Hints>(), false);
    EXPECT_EQ(preferences->value<Volume>(), -1);

    // Announcement and file are checked without waiting, so setValue must apply both before
    // returning; only the upload is awaited.
    preferences->setValue<Volume>(3);
    EXPECT_EQ(preferences->value<Volume>(), 3);
    EXPECT_EQ(harness.announced, QStringList{QStringLiteral("a=3")});
    EXPECT_EQ(harness.file(), QByteArray(R"({"a":3})"));
    ASSERT_TRUE(waitUntil([&] { return harness.cloud->uploadedPreferences.size() == 1; }));
    EXPECT_EQ(harness.cloud->uploadedPreferences.first(), bag({{"a", 3}}));

    // The same value again: nothing announced, the file rewritten, the key uploaded.
    QFile::remove(harness.folder.filePath(QStringLiteral("preferences.json")));
    // A modify that leaves the value as it was still rewrites and uploads, but announces nothing.
    preferences->modifyValue<Volume>([](qint64&) {});
    EXPECT_EQ(harness.announced.size(), 1);
    EXPECT_EQ(harness.file(), QByteArray(R"({"a":3})"));
    ASSERT_TRUE(waitUntil([&] { return harness.cloud->uploadedPreferences.size() == 2; }));

    // A value JSON cannot carry removes the key and sends nothing.
    preferences->setValue<Ratio>(0.25);
    ASSERT_TRUE(waitUntil([&] { return harness.cloud->uploadedPreferences.size() == 3; }));
    // Infinity has no JSON form: the key is removed and the removal announced, and a later publish
    // finds nothing to send, so uploads stay at 3.
    preferences->setValue<Ratio>(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(preferences->preferenceBag().values.contains(QStringLiteral("ratio")));
    EXPECT_EQ(harness.announced.last(), QStringLiteral("ratio=<removed>"));
    preferences->publishPreference(QStringLiteral("ratio"));
    TestSupport::processEvents();
    EXPECT_EQ(harness.cloud->uploadedPreferences.size(), 3);
}

TEST(Preferences, PublisherStartsWithTheCurrentValue)
{
    Harness harness;
    harness.writeFile(R"({"a":4})");
    auto preferences = harness.make();
    QList<qint64> seen;
    // The publisher emits the current value on subscribe, then each change to a.
    auto subscription = preferences->publisher<Volume>().sink([&](const qint64& value) { seen.append(value); });
    EXPECT_EQ(seen, QList<qint64>{4});

    harness.notifications.notify(QStringLiteral("PREFERENCES_CHANGED"), {{"a", 8}, {"b", true}});
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QList<qint64>{4, 8}));

    harness.writeFile(R"({"b":true})");
    // Reloading a file without a emits the default, -1, at once.
    preferences->loadPreferences();
    EXPECT_EQ(seen, (QList<qint64>{4, 8, -1}));
}

TEST(Preferences, FailuresAreLogged)
{
    Harness harness;
    // With every cloud call failing, the fetch and the upload each log one error naming the
    // failure.
    harness.cloud->failure = std::make_exception_ptr(ServiceFailed());
    auto preferences = harness.make();
    ASSERT_TRUE(waitUntil([&] {
        return harness.log.messages().contains(QStringLiteral("Error fetching preferences: ServiceFailed"));
    }));

    preferences->setValue<Volume>(2);
    ASSERT_TRUE(waitUntil([&] {
        return harness.log.messages().contains(QStringLiteral("Error updating cloud pref: ServiceFailed; key = a"));
    }));
    // The local value stays.
    EXPECT_EQ(preferences->value<Volume>(), 2);
    // Every captured entry is an error, so nothing else is logged along the way.
    for (const auto& entry : harness.log.entries())
        EXPECT_EQ(entry.level, Logging::Level::error) << entry.message.toStdString();
}

TEST(Preferences, AReleasedOrStoppedStoreIgnoresLaterBags)
{
    Harness harness;
    auto preferences = harness.make();
    ASSERT_TRUE(waitUntil([&] { return harness.cloud->count(QStringLiteral("fetchPreferences")) == 1; }));
    TestSupport::processEvents();

    // After stop(), a push, a local setValue and an explicit fetch leave no file and no cloud call
    // beyond the first fetch.
    preferences->stop();
    QFile::remove(harness.folder.filePath(QStringLiteral("preferences.json")));
    harness.notifications.notify(QStringLiteral("PREFERENCES_CHANGED"), {{"a", 9}});
    preferences->setValue<Volume>(1);
    preferences->fetchCloudPreferences();
    TestSupport::processEvents();
    // Nothing is written for a store that has stopped, nothing fetched or sent.
    EXPECT_FALSE(QFileInfo::exists(harness.folder.filePath(QStringLiteral("preferences.json"))));
    EXPECT_EQ(harness.cloud->calls, QStringList{QStringLiteral("fetchPreferences()")});

    std::weak_ptr<Preferences> weak = preferences;
    // Both strong references, the test's and the harness's, must go for the store to be freed; a
    // later notification then has nothing to reach.
    preferences.reset();
    harness.preferences.reset();
    EXPECT_TRUE(weak.expired());
    harness.notifications.notify(QStringLiteral("PREFERENCES_CHANGED"), {{"a", 10}});
    TestSupport::processEvents();
}
