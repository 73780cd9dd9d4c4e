/*
 * Tests how an AccountStorage model built over a list of StorageBacking objects handles reports
 * through its BackingManager. A report is handled on the manager's queue and applied to the model
 * on the main thread, and the other listed backings are asked to save it. Each test builds
 * RecordingBackings that write "attached", "detached" and "saved" events into one shared log. It
 * calls settle before it checks the log or the model. Other tests cover the pure tree-to-Update
 * conversion, suspend and resume, removing backings, order across threads, and reports that
 * outlive the model.
 */
#include "Storage/AccountStorage.h"
#include "Storage/BackingManager.h"

#include "AccountFixtures.h"
#include "LogCapture.h"
#include "RecordingBacking.h"
#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace TestSupport;
using Storage::AccountStorage;
using Storage::BackingManager;
using Storage::NodraSerialNumber;
using Storage::RoomIdentifier;

namespace {

// LogCapture::install() is called during static initialisation, before any test runs, so the
// LogCapture objects made inside tests can collect entries.
const bool logCaptureInstalled = LogCapture::install();
// The suspend and resume test captures only log entries carrying this label.
const QString managerLabel = QStringLiteral("com.olvane.NodraTower.Storage.BackingManager");

// The three backings a user session attaches, recording into one log.
struct ThreeBackings {
    // All three backings write into this one log, so the order of events across backings can be
    // checked in a single list.
    std::shared_ptr<BackingEventLog> log = std::make_shared<BackingEventLog>();
    std::shared_ptr<RecordingBacking> file = std::make_shared<RecordingBacking>(QStringLiteral("file"), log);
    std::shared_ptr<RecordingBacking> http = std::make_shared<RecordingBacking>(QStringLiteral("http"), log);
    std::shared_ptr<RecordingBacking> mqtt = std::make_shared<RecordingBacking>(QStringLiteral("mqtt"), log);

    // The order is file, http, mqtt, and the expected event lists follow it: "file saved places"
    // comes before "mqtt saved places", and attach events come in listed order.
    QList<std::shared_ptr<StorageBacking>> all() const { return {file, http, mqtt}; }
};

// Converts identifiers to their raw strings in a set, so tests compare membership without
// depending on the order the model returns them in.
QSet<QString> texts(const auto& identifiers)
{
    QSet<QString> result;
    for (const auto& identifier : identifiers)
        result.insert(identifier.rawValue());
    return result;
}

// Lets every report queued so far reach the model.
void settle(const AccountStorage& model)
{
    // First the manager's queue is drained, then processEvents delivers to the main thread what
    // that work posted; in the other order, updates posted during the wait would still be pending
    // when the test checks.
    model.backingManager().waitUntilIdle();
    processEvents();
}

} // namespace

// A backing that reports while it is attached (the file backing does) reaches the
// model only after construction, on the main thread.
TEST(BackingManagerTests, ReportsMadeWhileAttachingReachTheModelOnTheMainThread)
{
    // The onAttach hook makes the file backing report from inside its attach, which happens within
    // AccountStorage::create below.
    ThreeBackings backings;
    backings.file->onAttach([](StorageBackingContext& context) {
        context.didReceive(smallTree());
        context.didReceive(userInfo(QStringLiteral("user-1")));
    });
    auto model = AccountStorage::create(backings.all());
    // Right after create the model is still empty, so a report made during attach is not applied
    // synchronously inside construction.
    EXPECT_TRUE(model->places()->elements().isEmpty());

    bool onMainThread = false;
    // Only a profile with a non-empty id sets the flag, so the thread check is made for the
    // reported profile and not for any earlier empty value.
    auto subscription = model->userInfoPublisher().sink([&](const auto& info) {
        if (info && !info->olvaneID.rawValue.isEmpty())
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // waitUntil keeps polling until the queued profile has been applied.
    ASSERT_TRUE(waitUntil([&] { return model->userInfo() == userInfo(QStringLiteral("user-1")); }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(texts(model->places()->identifiers()), QSet<QString>{QStringLiteral("p1")});
    // These expectations show that smallTree holds nodras S1 and S9 and two source instances.
    EXPECT_EQ(texts(model->nodras()->identifiers()), (QSet<QString>{QStringLiteral("S1"), QStringLiteral("S9")}));
    EXPECT_EQ(model->sourceInstances()->identifiers().size(), 2);
}

// One report fans out to every listed backing except the one whose context made it.
TEST(BackingManagerTests, TreesAndProfilesAreSavedByEveryBackingButTheReporter)
{
    ThreeBackings backings;
    auto model = AccountStorage::create(backings.all());
    settle(*model);
    // Cleared after settling, so attach events from construction do not mix into the save events
    // checked below.
    backings.log->clear();

    backings.http->context()->didReceive(smallTree());
    backings.http->context()->didReceive(userInfo(QStringLiteral("user-1")));
    settle(*model);
    // Events follow report order: both saves of the tree come before both saves of the profile,
    // and http, the reporter, never saves.
    EXPECT_EQ(backings.log->events(),
              (QStringList{QStringLiteral("file saved places"), QStringLiteral("mqtt saved places"),
                           QStringLiteral("file saved userInfo"), QStringLiteral("mqtt saved userInfo")}));
    // The saving backing receives the tree exactly as it was reported.
    EXPECT_EQ(backings.file->savedPlaces(), QList{smallTree()});

    backings.log->clear();
    backings.file->context()->didReceive(smallTree());
    settle(*model);
    // With file as the reporter, http and mqtt save instead.
    EXPECT_EQ(backings.log->events(), (QStringList{QStringLiteral("http saved places"), QStringLiteral("mqtt saved places")}));

    // Created records only patch the model.
    backings.log->clear();
    // A created record is applied to the model, but no backing is asked to save it.
    backings.http->context()->didCreate(cloudPlace(QStringLiteral("p2")));
    settle(*model);
    EXPECT_TRUE(backings.log->events().isEmpty());
}

// A tree, even an empty one, replaces all four entity kinds wholesale but leaves the profile
// alone.
TEST(BackingManagerTests, ATreeReplacesEveryKindAndKeepsTheProfile)
{
    ThreeBackings backings;
    auto model = AccountStorage::create(backings.all());
    backings.http->context()->didReceive(smallTree());
    backings.http->context()->didReceive(userInfo(QStringLiteral("user-1")));
    settle(*model);
    ASSERT_EQ(model->nodras()->identifiers().size(), 2);

    // An empty Places from a different backing than the one that sent the first tree.
    backings.mqtt->context()->didReceive(OlvaneCloud::Types::Places{});
    settle(*model);
    EXPECT_TRUE(model->places()->elements().isEmpty());
    EXPECT_TRUE(model->rooms()->elements().isEmpty());
    EXPECT_TRUE(model->nodras()->elements().isEmpty());
    EXPECT_TRUE(model->sourceInstances()->elements().isEmpty());
    EXPECT_EQ(model->userInfo(), userInfo(QStringLiteral("user-1")));
}

// Duplicates in this tree: S1 sits in r1 and r2, S2 sits in r2 and in the unassigned list, and
// place p1 appears twice.
TEST(BackingManagerTests, WhereEntitiesShareAnIdentifierTheFirstInTheTreeWins)
{
    OlvaneCloud::Types::Places tree;
    tree.places = {
        cloudPlace(QStringLiteral("p1"),
                   {cloudRoom(QStringLiteral("r1"), QStringLiteral("p1"), {cloudNodra(QStringLiteral("S1"), QStringLiteral("r1"))},
                              {cloudSource(QStringLiteral("usb"), 0.1)}),
                    cloudRoom(QStringLiteral("r2"), QStringLiteral("p1"),
                              {cloudNodra(QStringLiteral("S1"), QStringLiteral("r2")), cloudNodra(QStringLiteral("S2"), QStringLiteral("r2"))},
                              {cloudSource(QStringLiteral("usb"), 0.2)})}),
        cloudPlace(QStringLiteral("p1"), {}), // the same place again, without rooms
    };
    tree.unassignedNodras = {cloudNodra(QStringLiteral("S2")), cloudNodra(QStringLiteral("S3"))};

    // BackingManager::update turns a tree into an Update without a model or a queue, so the
    // conversion can be checked directly.
    const AccountStorage::Update update = BackingManager::update(tree);
    const auto* nodras = update.nodras.replacement();
    const auto* places = update.places.replacement();
    const auto* sources = update.sourceInstances.replacement();
    // A non-null replacement() for each kind means the tree replaces it entirely and does not
    // patch it.
    ASSERT_TRUE(nodras && places && sources && update.rooms.replacement());
    // A tree carries no profile, so the Update leaves userInfo unset, which is why a tree keeps
    // the profile.
    EXPECT_FALSE(update.userInfo.has_value());

    // S1, S2 and S3 leave three nodras after the duplicates collapse.
    EXPECT_EQ(nodras->size(), 3);
    // S1 appears first in r1, so r1 wins over the later r2.
    EXPECT_EQ(nodras->value(NodraSerialNumber(QStringLiteral("S1"))).roomIdentifier, RoomIdentifier(QStringLiteral("r1")));
    // S2 is met in r2 before the unassigned list, so it keeps room r2.
    EXPECT_EQ(nodras->value(NodraSerialNumber(QStringLiteral("S2"))).roomIdentifier, RoomIdentifier(QStringLiteral("r2")));
    // S3 appears only unassigned, so it has no room.
    EXPECT_FALSE(nodras->value(NodraSerialNumber(QStringLiteral("S3"))).roomIdentifier.has_value());
    // The first p1 with both rooms wins over the later p1 without rooms.
    EXPECT_EQ(texts(places->value(Storage::PlaceIdentifier(QStringLiteral("p1"))).roomIdentifiers),
              (QSet<QString>{QStringLiteral("r1"), QStringLiteral("r2")}));
    // The same source in two rooms is two instances.
    EXPECT_EQ(sources->size(), 2);
    // Source instances are keyed by room and source name, so usb in r1 and usb in r2 are separate
    // entries, and r2's keeps its own volume of 0.2.
    EXPECT_EQ(sources->value(sourceKey(QStringLiteral("r2"), QStringLiteral("usb"))).volume, 0.2);
}

// didCreate patches only the created record into the model and leaves all other kinds untouched.
TEST(BackingManagerTests, ACreatedRoomOrPlaceIsPatchedInAlone)
{
    ThreeBackings backings;
    auto model = AccountStorage::create(backings.all());
    backings.http->context()->didReceive(smallTree());
    settle(*model);

    // This room carries a nodra S5 and an hdmi source, and the patch ignores both.
    backings.http->context()->didCreate(cloudRoom(QStringLiteral("r2"), QStringLiteral("p1"),
                                                  {cloudNodra(QStringLiteral("S5"), QStringLiteral("r2"))},
                                                  {cloudSource(QStringLiteral("hdmi"))}));
    backings.http->context()->didCreate(cloudPlace(QStringLiteral("p2")));
    settle(*model);

    EXPECT_EQ(texts(model->rooms()->identifiers()), (QSet<QString>{QStringLiteral("r1"), QStringLiteral("r2")}));
    EXPECT_EQ(texts(model->places()->identifiers()), (QSet<QString>{QStringLiteral("p1"), QStringLiteral("p2")}));
    // The owning place, the room's speakers and sources follow with the next tree.
    EXPECT_EQ(texts((*model->places())[Storage::PlaceIdentifier(QStringLiteral("p1"))]->roomIdentifiers),
              QSet<QString>{QStringLiteral("r1")});
    // S5 from the created room's payload is not added to the nodras.
    EXPECT_FALSE((*model->nodras())[NodraSerialNumber(QStringLiteral("S5"))].has_value());
    // Still the two instances from smallTree; the created room's hdmi source was not added.
    EXPECT_EQ(model->sourceInstances()->elements().size(), 2);
}

// Suspend and resume are idempotent: repeated calls detach or attach each backing once and log
// once.
TEST(BackingManagerTests, SuspendAndResumeDetachAndAttachOnce)
{
    LogCapture log(managerLabel);
    ThreeBackings backings;
    // Only two backings, so the late one added below is the third.
    auto model = AccountStorage::create({backings.file, backings.http});
    settle(*model);
    backings.log->clear();

    // resume while not suspended attaches nothing and logs nothing, which the single "suspending"
    // message below confirms.
    model->resume(); // not suspended: nothing
    model->suspend();
    // The second suspend changes nothing: each backing is detached once and only one message is
    // logged.
    model->suspend();
    auto late = std::make_shared<RecordingBacking>(QStringLiteral("late"), backings.log);
    // Added while suspended, it is listed for saves but is not attached until resume.
    model->add(late); // listed, not attached while suspended
    settle(*model);
    // No "late attached" event: adding during a suspend does not attach.
    EXPECT_EQ(backings.log->events(), (QStringList{QStringLiteral("file detached"), QStringLiteral("http detached")}));
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("suspending")});
    ASSERT_EQ(log.entries().size(), 1);
    // The suspend message is logged at debug level.
    EXPECT_EQ(log.entries().first().level, Logging::Level::debug);

    // Listed: it already saves what others report.
    backings.http->lastContext()->didReceive(smallTree());
    // http was detached, so its context is reached through lastContext; reports from it still
    // reach the manager.
    settle(*model);
    // The late backing saved the tree although it was never attached, because listed backings
    // save.
    EXPECT_EQ(late->savedPlaces().size(), 1);

    backings.log->clear();
    log.clear();
    model->resume();
    // The second resume is a no-op, so each backing attaches exactly once.
    model->resume();
    settle(*model);
    // Attach order follows the list, with the backing added during the suspend last.
    EXPECT_EQ(backings.log->events(), (QStringList{QStringLiteral("file attached"), QStringLiteral("http attached"),
                                                   QStringLiteral("late attached")}));
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("resuming")});
    // Each backing keeps its own context across a suspend.
    EXPECT_EQ(backings.file->context(), backings.file->lastContext());
    EXPECT_NE(backings.file->context(), backings.http->context());
}

// removeAllBackings detaches and unlists every backing, but contexts already handed out still feed
// the model.
TEST(BackingManagerTests, AfterRemovingAllBackingsAKeptContextStillUpdatesTheModel)
{
    ThreeBackings backings;
    auto model = AccountStorage::create(backings.all());
    model->backingManager().removeAllBackings();
    settle(*model);
    // Every backing's current context is cleared.
    EXPECT_FALSE(backings.file->context() || backings.http->context() || backings.mqtt->context());
    backings.log->clear();

    // The context kept from before the removal still applies its report to the model.
    backings.http->lastContext()->didReceive(smallTree());
    settle(*model);
    EXPECT_EQ(model->places()->elements().size(), 1);
    EXPECT_TRUE(backings.log->events().isEmpty()); // nobody is listed to save

    // The manager takes new backings afterwards.
    auto next = std::make_shared<RecordingBacking>(QStringLiteral("next"), backings.log);
    // After removal the manager still accepts and attaches a new backing.
    model->add(next);
    settle(*model);
    EXPECT_EQ(backings.log->events(), QStringList{QStringLiteral("next attached")});
}

// Reports made from a non-main thread through one context are applied in the order they were made.
TEST(BackingManagerTests, UpdatesFromAnotherThreadArriveInOrder)
{
    ThreeBackings backings;
    auto model = AccountStorage::create(backings.all());
    QStringList seen;
    auto subscription = model->userInfoPublisher().sink([&](const auto& info) {
        if (info && !info->olvaneID.rawValue.isEmpty())
            seen.append(info->olvaneID.rawValue);
    });
    // The context is taken on the main thread and then used from the reporter thread.
    std::shared_ptr<StorageBackingContext> context = backings.mqtt->context();
    QStringList sent;
    for (int i = 0; i < 50; ++i)
        sent.append(QStringLiteral("user-%1").arg(i));
    // Fifty profile reports are sent back to back, each with a distinct id, so any reordering
    // would show.
    std::thread reporter([&] {
        for (const QString& id : sent)
            context->didReceive(userInfo(id));
    });
    // Joined first, so every report is queued before the wait begins.
    reporter.join();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == sent.size(); }));
    // Same order: the manager's queue and the main-thread delivery keep the order in which reports
    // were sent.
    EXPECT_EQ(seen, sent);
}

// Reports for a model that is gone are dropped, and the manager still ends when
// the queued work that held it last lets go of it on its own queue.
TEST(BackingManagerTests, ReportsOutlivingTheModelAreDroppedAndTheManagerEnds)
{
    ThreeBackings backings;
    auto model = AccountStorage::create(backings.all());
    // The context is held separately, so it outlives the model released below.
    std::shared_ptr<StorageBackingContext> context = backings.http->context();
    std::weak_ptr<AccountStorage> weakModel = model;

    // This report is queued before the model is released and may be handled after it.
    context->didReceive(smallTree()); // queued while the model still exists
    // The weak pointer expires at once, so pending queued work does not keep the model alive.
    model.reset();
    EXPECT_TRUE(weakModel.expired());
    // A use count of one means only ThreeBackings still holds the file backing, so the manager has
    // been destroyed once its queued work let go.
    ASSERT_TRUE(waitUntil([&] { return backings.file.use_count() == 1; })) << "the manager still holds its backings";

    // This report goes through a context whose manager no longer exists, and it must be dropped
    // without effect.
    context->didReceive(smallTree()); // the manager is gone too
    processEvents();
    // At most one save, because the first report may or may not have been saved before the model
    // went away.
    EXPECT_LE(backings.file->savedPlaces().size(), 1);
}
