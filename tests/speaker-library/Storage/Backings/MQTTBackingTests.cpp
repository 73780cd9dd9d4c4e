// The MQTT backing over a notification session fed through a fake MQTT client
// from another thread.

#include "Storage/Backings/MQTT.h"

#include "../../Session/User/UserSessionTestSupport.h"
#include "AccountFixtures.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

using namespace TestSupport;
using Storage::Backings::MQTT;
using UserSessionTests::FakeNotifications;
namespace Types = OlvaneCloud::Types;

namespace {

// Builds a tree holding one place with the given ID by encoding it with `JSON::encode` and
// reparsing the bytes into `nlohmann::json`, the form `notify` takes as a notification's details.
nlohmann::json treeDocument(const QString& placeID)
{
    Types::Places tree;
    tree.places = {cloudPlace(placeID)};
    return nlohmann::json::parse(JSON::encode(tree).toStdString());
}

// Members initialise in declaration order before the constructor body runs, so `backing` is
// created over `notifications.session` before `connect()` is called.
struct Harness {
    Harness() { EXPECT_TRUE(notifications.connect()); }

    FakeNotifications notifications;
    std::shared_ptr<MQTT> backing = MQTT::create(notifications.session);
    std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
};

// Takes the first place's ID of each reported tree, in report order. `value(0)` yields a default
// place for an empty tree, so an empty tree shows as an empty ID instead of crashing.
QStringList placeIDs(const RecordingContext& context)
{
    QStringList ids;
    for (const Types::Places& tree : context.places())
        ids.append(tree.places.value(0).placeID);
    return ids;
}

} // namespace

TEST(MQTTBacking, ReportsEachTreeOnlyWhileAttached)
{
    Harness harness;
    // A tree sent before any context is attached must not be held and replayed by `setContext`, so
    // reports stay empty.
    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), treeDocument(QStringLiteral("before")));
    harness.backing->setContext(harness.context);
    EXPECT_TRUE(harness.context->reports().isEmpty());

    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), treeDocument(QStringLiteral("first")));
    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), treeDocument(QStringLiteral("second")));
    EXPECT_EQ(placeIDs(*harness.context), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    // While the context is detached with `nullptr`, the "suspended" tree is lost for good.
    // Reattaching does not replay it, which is why only "resumed" follows "second".
    harness.backing->setContext(nullptr);
    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), treeDocument(QStringLiteral("suspended")));
    harness.backing->setContext(harness.context);
    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), treeDocument(QStringLiteral("resumed")));
    EXPECT_EQ(placeIDs(*harness.context),
              (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("resumed")}));

    // Saving a tree and user info through this backing adds no reports: the count stays at the
    // three trees already delivered.
    harness.backing->save(smallTree());
    harness.backing->save(userInfo(QStringLiteral("u")));
    EXPECT_EQ(harness.context->reports().size(), 3);
}

TEST(MQTTBacking, DropsWhatIsNotAPlaceTreeNotification)
{
    Harness harness;
    harness.backing->setContext(harness.context);
    // Removing `place_id` from the only place gives a well-formed document whose place cannot
    // decode.
    nlohmann::json badPlace = treeDocument(QStringLiteral("p"));
    badPlace["places"][0].erase("place_id");
    // Covers a missing details field, array details, string details, a place without its ID, and
    // truncated JSON. Each is sent raw so it bypasses `treeDocument`.
    const QList<QByteArray> payloads = {
        R"({"type":"PLACE_CHANGED"})",
        R"({"type":"PLACE_CHANGED","details":[1,2]})",
        R"({"type":"PLACE_CHANGED","details":"tree"})",
        QByteArray(R"({"type":"PLACE_CHANGED","details":)") + QByteArray::fromStdString(badPlace.dump()) + '}',
        R"({"type":"PLACE_CHANGED","details":{"places":[)",
    };
    for (const QByteArray& payload : payloads)
        harness.notifications.notifyRaw(payload);
    // Well-formed trees under any other type are ignored too, so only `PLACE_CHANGED` is taken.
    for (const char* type : {"PREFERENCES_CHANGED", "STEM_POSITION_UPDATE", "START_DEBUG_SESSION"})
        harness.notifications.notify(QLatin1String(type), treeDocument(QStringLiteral("other")));
    EXPECT_TRUE(harness.context->reports().isEmpty());

    // The session still delivers: a good one after them is reported.
    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), treeDocument(QStringLiteral("good")));
    EXPECT_EQ(placeIDs(*harness.context), QStringList{QStringLiteral("good")});
}

TEST(MQTTBacking, AReleasedBackingHearsNothingMore)
{
    Harness harness;
    harness.backing->setContext(harness.context);
    // `expired()` after `reset()` shows the harness held the only strong reference and the session
    // does not keep the backing alive. The later notification must then not reach the context,
    // which the harness still owns.
    std::weak_ptr<MQTT> weak = harness.backing;
    harness.backing.reset();
    EXPECT_TRUE(weak.expired());
    harness.notifications.notify(QStringLiteral("PLACE_CHANGED"), treeDocument(QStringLiteral("late")));
    EXPECT_TRUE(harness.context->reports().isEmpty());
}
