/*
 * Checks how a room's primary is chosen and how the watchers behind it follow the account storage.
 * PrimaryRule tests RoomPrimaryWatcher::primaryIdentifier as a pure function over a table of
 * members and a current primary. The watcher tests drive an AccountModel through steps of edit,
 * publish and settle, then check the room, its members (only those with a speaker record) and the
 * decided primary. RoomWatcher's test also wraps each member's record publisher to count
 * subscriptions and cancels, showing that only members who join are subscribed and only those who
 * leave are cancelled.
 */
#include "Session/Room/RoomPrimaryWatcher.h"

#include "AccountFixtures.h"
#include "AccountModel.h"
#include "TestSupport.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace RoomTest;

namespace {

using SerialNumber = Storage::Nodra::SerialNumber;

// Turns an optional primary into text, "none" when empty, so that expected and actual values
// compare as strings.
QString describe(const std::optional<SerialNumber>& primary)
{
    return primary ? primary->rawValue() : u"none"_s;
}

// Sorted because the order of hash keys is not fixed.
QStringList sortedKeys(const RoomWatcher::Members& members)
{
    QStringList keys;
    for (const SerialNumber& serialNumber : members.keys())
        keys.append(serialNumber.rawValue());
    keys.sort();
    return keys;
}

} // namespace

TEST(PrimaryRule, ChoosesTheOnlyOnlinePrimaryAndKeepsTheCurrentOneOnlyWhileItIsACandidate)
{
    struct Member {
        const char* serialNumber;
        Role role;
        bool isOnline;
    };
    struct Row {
        const char* name;
        std::vector<Member> members;
        const char* current; // nullptr: none
        const char* expected;
    };
    // Candidates are online members with role primary. A single candidate wins whatever the
    // current one is. With several candidates, the current one is kept only if it is among them,
    // otherwise there is none. For example, A and B online primaries with current C offline give
    // none.
    const Row rows[] = {
        { "no members", {}, nullptr, nullptr },
        { "one online primary", { { "A", Role::primary, true }, { "B", Role::secondary, true } }, nullptr, "A" },
        { "one online primary replaces the current", { { "A", Role::primary, true } }, "B", "A" },
        { "offline primary is no candidate", { { "A", Role::primary, false } }, "A", nullptr },
        { "secondary is no candidate", { { "A", Role::secondary, true } }, "A", nullptr },
        { "configuring is no candidate", { { "A", Role::configuring, true } }, nullptr, nullptr },
        { "two candidates keep none", { { "A", Role::primary, true }, { "B", Role::primary, true } }, nullptr,
          nullptr },
        { "two candidates keep the current one",
          { { "A", Role::primary, true }, { "B", Role::primary, true }, { "C", Role::secondary, true } }, "B", "B" },
        { "two candidates drop a current one that left the room",
          { { "A", Role::primary, true }, { "B", Role::primary, true } }, "C", nullptr },
        { "two candidates drop a current one that is no longer a candidate",
          { { "A", Role::primary, true }, { "B", Role::primary, true }, { "C", Role::primary, false } }, "C",
          nullptr },
        { "one of two goes offline: the other", { { "A", Role::primary, false }, { "B", Role::primary, true } }, "A",
          "B" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RoomWatcher::Members members;
        for (const Member& member : row.members) {
            // Starts from the fixture record and overwrites its role and online state.
            Storage::Nodra nodra = TestSupport::storedNodra(QString::fromUtf8(member.serialNumber));
            nodra.role = member.role;
            nodra.isOnline = member.isOnline;
            members.insert(nodra.serialNumber(), nodra);
        }
        // A null text gives nullopt.
        const auto optionalSerial = [](const char* text) {
            return text ? std::optional(SerialNumber(QString::fromUtf8(text))) : std::nullopt;
        };
        EXPECT_EQ(describe(RoomPrimaryWatcher::primaryIdentifier(members, optionalSerial(row.current))),
                  describe(optionalSerial(row.expected)));
    }
}

TEST(RoomPrimaryWatcher, RoomTheModelDoesNotHoldHasNoMembersAndNoPrimary)
{
    AccountModel model;
    model.setRoom(u"r1"_s, { u"A"_s });
    model.setSpeaker(u"A"_s, Role::primary, true);
    model.publish();
    // The watched room is not in the model, and publishing again does not change that.
    RoomPrimaryWatcher watcher(model.storage(), Storage::Room::Identifier(u"elsewhere"_s));
    settle();
    model.publish();
    settle();
    EXPECT_FALSE(watcher.roomWatcher().room());
    EXPECT_TRUE(watcher.roomWatcher().allNodras().isEmpty());
    EXPECT_EQ(watcher.primaryIdentifier(), std::nullopt);
}

TEST(RoomPrimaryWatcher, FollowsTheRoomsMembersThroughTheModel)
{
    AccountModel model;
    model.setRoom(u"r1"_s, { u"A"_s, u"B"_s, u"C"_s });
    model.setRoom(u"r2"_s, { u"D"_s });
    model.setSpeaker(u"A"_s, Role::primary, true);
    model.setSpeaker(u"B"_s, Role::secondary, true);
    model.publish();

    RoomPrimaryWatcher watcher(model.storage(), Storage::Room::Identifier(u"r1"_s));
    EXPECT_FALSE(watcher.roomWatcher().room()) << "nothing arrives before the main loop runs";
    EXPECT_EQ(watcher.primaryIdentifier(), std::nullopt);

    QStringList published;
    // dropFirst skips the value held at subscription, so only later publications are recorded.
    Core::Subscription subscription = watcher.primaryIdentifierPublisher().dropFirst().sink(
        [&](const std::optional<SerialNumber>& primary) { published.append(describe(primary)); });
    int memberPublications = 0;
    Core::Subscription membersSubscription =
        watcher.roomWatcher().allNodrasPublisher().dropFirst().sink([&](const auto&) { ++memberPublications; });

    settle();
    ASSERT_TRUE(watcher.roomWatcher().room());
    EXPECT_EQ(sortedKeys(watcher.roomWatcher().allNodras()), (QStringList { u"A"_s, u"B"_s })) << "C has no record";
    // A is the only online primary, since B is secondary and C has no record.
    EXPECT_EQ(watcher.primaryIdentifier(), SerialNumber(u"A"_s));

    struct Step {
        const char* name;
        std::function<void()> change;
        QStringList members;
        const char* primary;
    };
    // Traced: when A goes offline, B is the only candidate and wins. When A returns, both are
    // candidates and the current B is kept.
    const Step steps[] = {
        { "a member's record arrives", [&] { model.setSpeaker(u"C"_s, Role::secondary, true); },
          { u"A"_s, u"B"_s, u"C"_s }, "A" },
        { "two online primaries keep the current one", [&] { model.setSpeaker(u"B"_s, Role::primary, true); },
          { u"A"_s, u"B"_s, u"C"_s }, "A" },
        { "the current one goes offline", [&] { model.setSpeaker(u"A"_s, Role::primary, false); },
          { u"A"_s, u"B"_s, u"C"_s }, "B" },
        { "it comes back: two candidates again", [&] { model.setSpeaker(u"A"_s, Role::primary, true); },
          { u"A"_s, u"B"_s, u"C"_s }, "B" },
        { "the current one leaves the room while two are candidates",
          [&] {
              // C becomes a candidate while B leaves. A and C are candidates and the current B is
              // gone, so there is none.
              model.setSpeaker(u"C"_s, Role::primary, true);
              model.setRoom(u"r1"_s, { u"A"_s, u"C"_s });
          },
          { u"A"_s, u"C"_s }, nullptr },
        { "the only primary left changes its role",
          [&] {
              // No member is left with role primary.
              model.setSpeaker(u"C"_s, Role::secondary, true);
              model.setSpeaker(u"A"_s, Role::configuring, true);
          },
          { u"A"_s, u"C"_s }, nullptr },
        { "a member's record goes", [&] { model.removeSpeaker(u"C"_s); }, { u"A"_s }, nullptr },
        { "a primary joins", [&] { model.setRoom(u"r1"_s, { u"A"_s, u"B"_s }); }, { u"A"_s, u"B"_s }, "B" },
        { "the room goes", [&] { model.removeRoom(u"r1"_s); }, {}, nullptr },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        model.publish();
        settle();
        EXPECT_EQ(sortedKeys(watcher.roomWatcher().allNodras()), step.members);
        EXPECT_EQ(describe(watcher.primaryIdentifier()), step.primary ? QString::fromUtf8(step.primary) : u"none"_s);
    }
    EXPECT_FALSE(watcher.roomWatcher().room());

    // Publications repeat values, but the decided primaries come in this order.
    published.erase(std::unique(published.begin(), published.end()), published.end());
    EXPECT_EQ(published, (QStringList { u"A"_s, u"B"_s, u"none"_s, u"B"_s, u"none"_s }));

    // Another room's change delivers this one again: members republished unchanged.
    model.setRoom(u"r1"_s, { u"A"_s });
    model.publish();
    settle();
    const int before = memberPublications;
    const auto membersBefore = watcher.roomWatcher().allNodras();
    // Only r2 changes, yet this room's members are republished with equal contents.
    model.setRoom(u"r2"_s, { u"D"_s, u"E"_s });
    model.publish();
    settle();
    EXPECT_GT(memberPublications, before);
    EXPECT_EQ(watcher.roomWatcher().allNodras(), membersBefore);
}

TEST(RoomWatcher, FollowsTheMembersThatJoinAndLeavesThoseThatGo)
{
    AccountModel model;
    for (const QString& serial : { u"A"_s, u"B"_s, u"C"_s, u"D"_s })
        model.setSpeaker(serial, Role::secondary, true);
    model.publish();

    // Counts, per speaker, the subscriptions to its record and their cancels.
    QHash<QString, int> subscribes;
    QHash<QString, int> cancels;
    const auto nodras = model.storage()->nodras();
    // Gives the watcher each member's record publisher. The wrapper counts every subscribe and
    // cancel per serial number and forwards to the storage's own publisher.
    RoomWatcher watcher(model.storage(), Storage::Room::Identifier(u"r1"_s), [&, nodras](const SerialNumber& serial) {
        const Core::Publisher<std::optional<Storage::Nodra>> records = nodras->publisher(serial);
        return Core::Publisher<std::optional<Storage::Nodra>>(
            [&, records, key = serial.rawValue()](Core::Observer<std::optional<Storage::Nodra>> observer) {
                ++subscribes[key];
                // Shared so that every copy of the returned subscription cancels the one inner
                // subscription.
                auto inner = std::make_shared<Core::Subscription>(records.subscribe(std::move(observer)));
                // Captures the counters by reference. They are declared before the watcher and
                // destroyed after it, so cancels during the watcher's destruction still find them.
                return Core::Subscription([&, inner, key] {
                    ++cancels[key];
                    inner->cancel();
                });
            });
    });

    struct Step {
        const char* name;
        std::optional<QStringList> room; // absent: the model holds no such room
        QStringList subscribed;
        QStringList cancelled;
        QStringList members;
    };
    // A member without a record, E, is subscribed but not listed among the members. A room that
    // goes cancels every member still followed.
    const Step steps[] = {
        { "no room yet", std::nullopt, {}, {}, {} },
        { "the room comes with three", QStringList { u"A"_s, u"B"_s, u"C"_s }, { u"A"_s, u"B"_s, u"C"_s }, {},
          { u"A"_s, u"B"_s, u"C"_s } },
        { "published again unchanged", QStringList { u"A"_s, u"B"_s, u"C"_s }, {}, {}, { u"A"_s, u"B"_s, u"C"_s } },
        { "one leaves, one joins", QStringList { u"A"_s, u"B"_s, u"D"_s }, { u"D"_s }, { u"C"_s },
          { u"A"_s, u"B"_s, u"D"_s } },
        { "a member without a record joins", QStringList { u"A"_s, u"B"_s, u"D"_s, u"E"_s }, { u"E"_s }, {},
          { u"A"_s, u"B"_s, u"D"_s } },
        { "all but one leave", QStringList { u"B"_s }, {}, { u"A"_s, u"D"_s, u"E"_s }, { u"B"_s } },
        { "one that left comes back", QStringList { u"A"_s, u"B"_s }, { u"A"_s }, {}, { u"A"_s, u"B"_s } },
        { "the room empties", QStringList {}, {}, { u"A"_s, u"B"_s }, {} },
        { "it fills again", QStringList { u"C"_s }, { u"C"_s }, {}, { u"C"_s } },
        { "the room goes", std::nullopt, {}, { u"C"_s }, {} },
    };
    // Repeats a key once per count and then clears the counts, so a double subscribe in one step
    // would show as two entries.
    const auto changed = [](QHash<QString, int>& counts) {
        QStringList keys;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            for (int count = 0; count < it.value(); ++count)
                keys.append(it.key());
        keys.sort();
        counts.clear();
        return keys;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.room)
            model.setRoom(u"r1"_s, *step.room);
        else
            model.removeRoom(u"r1"_s);
        model.publish();
        settle();
        EXPECT_EQ(changed(subscribes), step.subscribed);
        EXPECT_EQ(changed(cancels), step.cancelled);
        EXPECT_EQ(sortedKeys(watcher.allNodras()), step.members);
    }

    // A member followed since it joined still hears its record change.
    model.setRoom(u"r1"_s, { u"C"_s, u"D"_s });
    model.publish();
    settle();
    // C's changed record must reach the watcher through the subscription made when C joined.
    model.setSpeaker(u"C"_s, Role::primary, false);
    model.publish();
    settle();
    const RoomWatcher::Members members = watcher.allNodras();
    ASSERT_TRUE(members.contains(SerialNumber(u"C"_s)));
    EXPECT_EQ(members.constFind(SerialNumber(u"C"_s))->role, Role::primary);
    // D's record goes but D stays in the room, so D leaves the members without a cancel.
    model.removeSpeaker(u"D"_s);
    model.publish();
    settle();
    EXPECT_EQ(sortedKeys(watcher.allNodras()), (QStringList { u"C"_s }));
    EXPECT_EQ(changed(cancels), QStringList());

    // One publication of the speakers republishes the members once, however many
    // members it delivers, with every delivered record in it. The model's update
    // also republishes the rooms, which delivers this room again; that redelivery
    // reads the new records, so nothing is left to publish after it.
    model.setRoom(u"r1"_s, { u"A"_s, u"B"_s, u"C"_s });
    model.publish();
    settle();
    int publications = 0;
    Core::Subscription counting =
        watcher.allNodrasPublisher().dropFirst().sink([&](const RoomWatcher::Members&) { ++publications; });
    // Three member records change in one publish: two are edited and one is removed.
    model.setSpeaker(u"A"_s, Role::primary, true);
    model.setSpeaker(u"B"_s, Role::configuring, false);
    model.removeSpeaker(u"C"_s);
    model.publish();
    settle();
    EXPECT_EQ(publications, 1) << "one publication for the room and its three members";
    const RoomWatcher::Members after = watcher.allNodras();
    EXPECT_EQ(sortedKeys(after), (QStringList { u"A"_s, u"B"_s }));
    EXPECT_EQ(after.value(SerialNumber(u"A"_s)).role, Role::primary);
    EXPECT_EQ(after.value(SerialNumber(u"B"_s)).role, Role::configuring);
}
