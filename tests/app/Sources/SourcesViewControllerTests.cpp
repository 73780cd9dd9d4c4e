/*
 * Tests the pane that lists one room's connected USB sources and offers a pop-up of channel
 * formats. Each test builds a SourcesWorld, stores source instances, builds a
 * SourcesViewController for the kitchen room and then checks the row stack, the pop-up menu, the
 * progress indicator and the requests the fake speakers recorded. The helpers read the pop-up and
 * its "More Formats" sub-menu by item text, trigger an item as a click would, and read row order
 * from the stack's layout. The format tests set the speakers' answers before storing sources, then
 * wait on isAdjustingChannels until the pane settles after its requests finish or one fails.
 */
#include "Sources/SourcesViewController.h"

#include "Sources/SourceInstancesByRoom.h"
#include "Sources/SourceSettingsViewController.h"
#include "Sources/SourceStackViewController.h"
#include "Sources/SourceTypeBackgroundView.h"

#include "LogCapture.h"
#include "SourcesTestWorld.h"
#include "WidgetApplication.h"

#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace SourcesTests;
using TestSupport::LogCapture;
using TestSupport::processEvents;
using TestSupport::waitUntil;
using Answer = FakeSpeaker::Answer;

namespace {

// Both run during static initialisation, so the widget application and log capture are in place
// before any test body builds a pane.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = LogCapture::install();

// The two request methods a format change sends, one per USB source kind; FakeSpeaker keys both
// its answers and its recorded calls by these names.
const QString hostMethod = QStringLiteral("nodra_set_usbhostsource_num_channels");
const QString gadgetMethod = QStringLiteral("nodra_set_usbgadgetsource_num_channels");
const QString stereoLayout = QStringLiteral("L R");
// The layout the tests expect "5.1" to produce: six channel names, matching the num_channels 6
// sent in each request.
const QString surroundLayout = QStringLiteral("L R C Lfe Ls Rs");

// The sub-menu entry is the first action that carries a menu; null when the pop-up has none, which
// moreTitles turns into a one-item list so the comparison fails with a readable value.
QAction* moreFormatsAction(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->menu())
            return action;
    }
    return nullptr;
}

// The preset titles of a menu's own items, in order.
QStringList titles(QMenu* menu)
{
    QStringList result;
    for (QAction* action : menu->actions()) {
        if (!action->menu())
            result.append(action->text().section(u'\n', 0, 0));
    }
    return result;
}

QStringList topLevelTitles(const SourcesViewController& pane) { return titles(pane.channelsPopUpButton()->menu()); }
QStringList moreTitles(const SourcesViewController& pane)
{
    QAction* more = moreFormatsAction(pane.channelsPopUpButton()->menu());
    return more ? titles(more->menu()) : QStringList { "no More Formats item" };
}

QString selectedTitle(const SourcesViewController& pane)
{
    // "none" stands for no selected preset, as happens with a layout no preset matches, such as "X
    // Y".
    return pane.selectedPreset() ? pane.selectedPreset()->title : QStringLiteral("none");
}

// Chooses the preset from the pop-up or its sub-menu, as a click on its item does.
void choose(SourcesViewController& pane, const QString& title)
{
    QMenu* menu = pane.channelsPopUpButton()->menu();
    QList<QAction*> actions = menu->actions();
    // Sub-menu actions go after the top-level ones, so a title found in both is taken from the top
    // level first.
    if (QAction* more = moreFormatsAction(menu))
        actions += more->menu()->actions();
    for (QAction* action : actions) {
        if (!action->menu() && action->text().section(u'\n', 0, 0) == title) {
            action->trigger();
            return;
        }
    }
    // FAIL returns only from this void helper, so the test is marked failed but its body goes on.
    FAIL() << "no item " << title.toStdString();
}

// The source identifiers of the stacked rows, top to bottom.
QStringList rowOrder(const SourceStackViewController& stack)
{
    QStringList order;
    QLayout* layout = stack.stackView()->layout();
    for (int index = 0; index < layout->count(); ++index) {
        // Layout items whose widget is not a row controller, or that have no widget, are skipped
        // because qobject_cast yields null for them.
        if (auto* row = qobject_cast<SourceSettingsViewController*>(layout->itemAt(index)->widget()))
            order.append(row->sourceInstanceIdentifier().sourceIdentifier.rawValue());
    }
    return order;
}

QStringList identifiers(const QList<SourceInstance::Identifier>& list)
{
    QStringList result;
    for (const auto& identifier : list)
        result.append(identifier.sourceIdentifier.rawValue());
    return result;
}

bool popUpEnabled(const SourcesViewController& pane)
{
    // Pending events are handled first, so the enabled state takes in queued updates from the
    // store or from finished requests.
    processEvents();
    return pane.channelsPopUpButton()->isEnabled();
}

// Both speakers answer both channel requests with the text "OK".
void answerChannelRequests(SourcesWorld& world)
{
    // Every request succeeds by default; tests that need a held or failing answer override
    // speaker2's gadget answer after this.
    for (FakeSpeaker* speaker : { &world.speaker1, &world.speaker2 }) {
        speaker->setAnswer(hostMethod, Answer::result("OK"));
        speaker->setAnswer(gadgetMethod, Answer::result("OK"));
    }
}

qsizetype channelRequestCount(const FakeSpeaker& speaker)
{
    // After one format change, each speaker is expected to have one host request and one gadget
    // request, giving 2.
    return speaker.calls(hostMethod).size() + speaker.calls(gadgetMethod).size();
}

} // namespace

TEST(SourcesViewController, ListsTheRoomsConnectedUSBSources)
{
    SourcesWorld world;
    // Five sources: three USB sources in r1 (one of them disconnected), a non-USB source in r1 and
    // a USB source in r2; only the two connected USB sources of r1 should get rows.
    world.store({ source("r1", "usbhost-b"), source("r1", "usbgadget-a", "producing"),
                  source("r1", "usbhost-c", "disconnected"), source("r1", "spotify-1"), source("r2", "usbhost-z") });
    SourcesViewController pane(world.account, kitchen);
    SourceStackViewController& stack = *pane.sourceStackViewController();

    EXPECT_EQ(pane.fullTitle(), "Kitchen");
    EXPECT_EQ(pane.objectName(), "r1/usbSources");
    EXPECT_EQ(stack.emptyListLabel()->text(), "Connect your Mac or audio\n interface to your Nodra with\n a USB-C cable.");
    // The disconnected one counts among the room's USB sources, but is not listed.
    EXPECT_EQ(pane.sourceInstances().size(), 3);
    // Listed in sorted order, usbgadget-a before usbhost-b, and not in the order they were stored.
    EXPECT_EQ(identifiers(pane.connectedSourceIdentifiers()), (QStringList { "usbgadget-a", "usbhost-b" }));
    EXPECT_EQ(rowOrder(stack), (QStringList { "usbgadget-a", "usbhost-b" }));
    // With two rows, each row is titled with its source.
    EXPECT_EQ(stack.sourceSettingsViewControllers().value(TestSupport::sourceKey("r1", "usbhost-b"))->titleLabel()->text(),
              "Source usbhost-b");
    EXPECT_TRUE(stack.emptyListView()->isHidden());
    EXPECT_TRUE(popUpEnabled(pane));
    EXPECT_EQ(selectedTitle(pane), "Stereo");

    // A source that turns disconnected leaves; with none left the hint shows and the
    // pop-up is disabled.
    QPointer<SourceSettingsViewController> firstRow =
        stack.sourceSettingsViewControllers().value(TestSupport::sourceKey("r1", "usbgadget-a"));
    // Storing one instance updates only that one; usbhost-b keeps its stored state and stays
    // listed.
    world.store({ source("r1", "usbgadget-a", "disconnected") });
    EXPECT_EQ(rowOrder(stack), (QStringList { "usbhost-b" }));
    // With a single row left, the row's title reads "Volume" in place of the source's name.
    EXPECT_EQ(stack.sourceSettingsViewControllers().value(TestSupport::sourceKey("r1", "usbhost-b"))->titleLabel()->text(),
              "Volume");
    world.store({ source("r1", "usbhost-b", "disconnected") });
    EXPECT_TRUE(rowOrder(stack).isEmpty());
    EXPECT_FALSE(stack.emptyListView()->isHidden());
    EXPECT_FALSE(popUpEnabled(pane));

    // Sources that come back take their places in order, with fresh rows.
    AppTests::settle();
    // The QPointer is cleared only once the removed row has been deleted, which needs the events
    // settled first; this shows that a returning source gets a new row and not the old one.
    EXPECT_TRUE(firstRow.isNull());
    world.store({ source("r1", "usbhost-b"), source("r1", "usbgadget-a") });
    EXPECT_EQ(rowOrder(stack), (QStringList { "usbgadget-a", "usbhost-b" }));
    EXPECT_TRUE(stack.emptyListView()->isHidden());
    EXPECT_TRUE(popUpEnabled(pane));
    EXPECT_EQ(pane.fullTitle(), "Kitchen");
}

TEST(SourcesViewController, PopUpFollowsTheLayout)
{
    struct Case {
        const char* name;
        QString layout;
        QStringList topLevel;
        QStringList more;
        QString selected;
    };
    // With a stored layout of 7.1, the 7.1 preset moves from the sub-menu to the top level. A
    // layout no preset matches selects nothing and leaves the default split of items.
    const Case cases[] = {
        { "stereo", stereoLayout, { "Stereo", "5.1", "7.1.4" }, { "Mono", "7.1", "9.1.4" }, "Stereo" },
        { "7.1", "L R C Lfe Lss Rss Lrs Rrs", { "Stereo", "5.1", "7.1", "7.1.4" }, { "Mono", "9.1.4" }, "7.1" },
        { "unknown", "X Y", { "Stereo", "5.1", "7.1.4" }, { "Mono", "7.1", "9.1.4" }, "none" },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SourcesWorld world;
        // Both USB sources carry the case's layout.
        world.store({ source("r1", "usbhost-1", "idle", row.layout), source("r1", "usbgadget-1", "idle", row.layout) });
        SourcesViewController pane(world.account, kitchen);
        EXPECT_EQ(topLevelTitles(pane), row.topLevel);
        EXPECT_EQ(moreTitles(pane), row.more);
        EXPECT_EQ(selectedTitle(pane), row.selected);
    }

    // Two-line items; the stored layout changing rebuilds the pop-up around it.
    SourcesWorld world;
    // Stored without a layout argument, the source reads as stereo, which is what the pop-up
    // selects.
    world.store({ source("r1", "usbhost-1") });
    SourcesViewController pane(world.account, kitchen);
    QAction* more = moreFormatsAction(pane.channelsPopUpButton()->menu());
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), "More Formats");
    EXPECT_EQ(more->menu()->actions().value(0)->text(), "Mono\n1 Channel");
    EXPECT_EQ(pane.channelsPopUpButton()->menu()->actions().value(0)->text(), "Stereo\n2 Channels");
    // A one-channel layout "C" brings Mono to the front of the top level and selects it, without
    // the pane being rebuilt.
    world.store({ source("r1", "usbhost-1", "idle", "C") });
    EXPECT_EQ(topLevelTitles(pane), (QStringList { "Mono", "Stereo", "5.1", "7.1.4" }));
    EXPECT_EQ(selectedTitle(pane), "Mono");
}

TEST(SourcesViewController, ChoosingAFormatTellsEverySpeaker)
{
    SourcesWorld world;
    answerChannelRequests(world);
    // The second speaker holds its answers, so the change stays in flight.
    world.speaker2.setAnswer(gadgetMethod, Answer::withheld());
    // hdmi-1 is not a USB source and has a layout no preset matches; its layout must stay "X"
    // through the change.
    world.store({ source("r1", "usbhost-1"), source("r1", "usbgadget-1"), source("r1", "hdmi-1", "idle", "X") });
    SourcesViewController pane(world.account, kitchen);
    ASSERT_TRUE(popUpEnabled(pane));

    choose(pane, "5.1");
    // Shown at once, before any speaker answers.
    EXPECT_TRUE(pane.isAdjustingChannels());
    EXPECT_FALSE(pane.channelsProgressIndicator()->isHidden());
    // The chosen layout is shown for both USB sources as soon as the item is triggered.
    EXPECT_EQ(world.shown("r1", "usbhost-1").channelLayout, surroundLayout);
    EXPECT_EQ(world.shown("r1", "usbgadget-1").channelLayout, surroundLayout);
    EXPECT_EQ(world.shown("r1", "hdmi-1").channelLayout, "X");
    EXPECT_EQ(selectedTitle(pane), "5.1");
    // The pop-up stays disabled while any request is outstanding.
    EXPECT_FALSE(popUpEnabled(pane));

    // Waiting for the held request shows that speaker2's gadget call arrived and that it alone
    // keeps the pane adjusting.
    ASSERT_TRUE(waitUntil([&] { return world.speaker2.withheldCount() == 1; }));
    EXPECT_TRUE(pane.isAdjustingChannels());
    // Releasing the held answer with success is what lets the adjustment end.
    world.speaker2.answerWithheld(Answer::result("OK"));
    ASSERT_TRUE(waitUntil([&] { return !pane.isAdjustingChannels(); }));

    for (const FakeSpeaker* speaker : { &world.speaker1, &world.speaker2 }) {
        // Each speaker got exactly one host request and one gadget request, each asking for 6
        // channels, the count of names in the 5.1 layout.
        ASSERT_EQ(channelRequestCount(*speaker), 2);
        EXPECT_EQ(speaker->calls(hostMethod).value(0).params, (JSON::Value { { "num_channels", 6 } }));
        EXPECT_EQ(speaker->calls(gadgetMethod).value(0).params, (JSON::Value { { "num_channels", 6 } }));
    }
    // The new format stays, before the speakers report it.
    EXPECT_TRUE(popUpEnabled(pane));
    EXPECT_TRUE(pane.channelsProgressIndicator()->isHidden());
    EXPECT_EQ(selectedTitle(pane), "5.1");
    EXPECT_EQ(world.shown("r1", "usbhost-1").channelLayout, surroundLayout);
    // The storage beneath its overlays still holds stereo: the 5.1 shown comes from an overlay
    // that is kept until the speakers report the new layout.
    EXPECT_EQ(world.storage()->snapshotBeforeOverlays().sourceInstances.value(TestSupport::sourceKey("r1", "usbhost-1")).channelLayout,
              stereoLayout);
}

TEST(SourcesViewController, OneFailedRequestRevertsTheFormat)
{
    struct Case {
        const char* name;
        Answer answer;
        // Passed to setRequestTimeout; the withheld case relies on this short bound to fail within
        // the test's wait.
        double requestTimeout;
    };
    const Case cases[] = {
        { "error answer", Answer::error(-32000, "busy"), 30.0 },
        // Within the test's wait only because of the short bound.
        { "withheld answer", Answer::withheld(), 0.3 },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SourcesWorld world;
        answerChannelRequests(world);
        // Only speaker2's gadget request fails; the other three succeed, and that single failure
        // still reverts the format.
        world.speaker2.setAnswer(gadgetMethod, row.answer);
        world.store({ source("r1", "usbhost-1"), source("r1", "usbgadget-1") });
        SourcesViewController pane(world.account, kitchen);
        pane.setRequestTimeout(row.requestTimeout);
        // Asserted so the failure comes from the answer and not from a room without speakers,
        // where the format is kept with no requests sent.
        ASSERT_TRUE(world.speakersConnected());
        ASSERT_TRUE(popUpEnabled(pane));
        // Capture starts after setup, so only messages from the format change are counted.
        LogCapture log(QStringLiteral("com.olvane.SourcesViewController"));

        choose(pane, "7.1.4");
        // The choice is shown before the failure comes back.
        EXPECT_EQ(selectedTitle(pane), "7.1.4");
        ASSERT_TRUE(waitUntil([&] { return !pane.isAdjustingChannels(); }));
        // Events are processed so the UI updates from the revert are in place before checking.
        processEvents();

        EXPECT_EQ(selectedTitle(pane), "Stereo");
        EXPECT_EQ(world.shown("r1", "usbhost-1").channelLayout, stereoLayout);
        // The revert drops the overlay, leaving the stored stereo layout in view.
        EXPECT_TRUE(world.storage()->overlays().isEmpty());
        EXPECT_TRUE(popUpEnabled(pane));
        EXPECT_TRUE(pane.channelsProgressIndicator()->isHidden());
        const QStringList messages = log.messages();
        // Exactly one error is logged, and the completion message appears once: the pane finishes
        // the whole batch even after a request fails.
        EXPECT_EQ(messages.filter(QStringLiteral("Error: ")).size(), 1) << messages.join(u'\n').toStdString();
        EXPECT_EQ(messages.filter(QStringLiteral("All requests complete")).size(), 1);
    }
}

TEST(SourcesViewController, RoomWithoutSpeakersKeepsTheFormat)
{
    // An empty list of speakers gives a room with none.
    SourcesWorld world(QStringList {});
    world.store({ source("r1", "usbhost-1") });
    SourcesViewController pane(world.account, kitchen);
    ASSERT_TRUE(popUpEnabled(pane));

    choose(pane, "5.1");
    ASSERT_TRUE(waitUntil([&] { return !pane.isAdjustingChannels(); }));
    EXPECT_EQ(world.shown("r1", "usbhost-1").channelLayout, surroundLayout);
    EXPECT_EQ(selectedTitle(pane), "5.1");
    EXPECT_TRUE(popUpEnabled(pane));
    // No request went out, yet the chosen 5.1 format stays and the pane is no longer adjusting.
    EXPECT_EQ(world.speaker1.calls().size() + world.speaker2.calls().size(), 0);
}

TEST(SourcesViewController, TheHeadingAndItsControlsSitInTheTypeArea)
{
    SourcesWorld world;
    SourcesViewController pane(world.account, kitchen);
    // Exactly one type area exists; the pop-up and the progress indicator sit inside it and the
    // row stack's container sits outside it.
    const QList<SourceTypeBackgroundView*> areas = pane.findChildren<SourceTypeBackgroundView*>();
    ASSERT_EQ(areas.size(), 1);
    EXPECT_TRUE(areas[0]->isAncestorOf(pane.channelsPopUpButton()));
    EXPECT_TRUE(areas[0]->isAncestorOf(pane.channelsProgressIndicator()));
    EXPECT_FALSE(areas[0]->isAncestorOf(pane.sourceStackContainerView()));
}

TEST(SourcesViewController, AChangeInAnotherRoomCostsThePaneNothing)
{
    SourcesWorld world;
    const Storage::Room::Identifier other { QStringLiteral("r2") };
    world.store({ source("r1", "usbhost-1"), source("r2", "usbhost-2"), source("r2", "usbgadget-2"),
                  source("r2", "spotify-2") });
    SourcesViewController kitchenPane(world.account, kitchen);
    SourcesViewController otherPane(world.account, other);
    ASSERT_EQ(identifiers(otherPane.connectedSourceIdentifiers()), (QStringList { "usbgadget-2", "usbhost-2" }));
    SourceSettingsViewController* kitchenRow =
        kitchenPane.sourceStackViewController()->sourceSettingsViewControllers().value(TestSupport::sourceKey("r1", "usbhost-1"));
    // The grouping index belongs to the storage and is shared by both panes; groupingCount counts
    // how often the account's sources were grouped by room.
    const auto index = SourceInstancesByRoom::of(world.storage());
    // The baseline is taken after both panes exist, so later counts show only the two publications
    // below.
    const int groupings = index->groupingCount();
    LogCapture log(QStringLiteral("com.olvane.SourcesViewController"));

    // Another room's source changes, then a source that no pane lists.
    SourceInstance renamed = source("r2", "usbhost-2");
    renamed.displayName = QStringLiteral("Renamed");
    // Each store call is one publication, so the two calls below give two groupings.
    world.store({ renamed });
    SourceInstance streaming = source("r2", "spotify-2");
    streaming.displayName = QStringLiteral("Renamed too");
    world.store({ streaming });

    // Only the pane of the room whose listed source changed took the change up; the
    // account's sources were grouped once per publication for both panes.
    EXPECT_EQ(log.messages().filter(QStringLiteral("Connected: ")), QStringList { "Connected: [usbgadget-2, usbhost-2]" });
    EXPECT_EQ(index->groupingCount(), groupings + 2);
    // The kitchen row is the same object as before, so it was not rebuilt.
    EXPECT_EQ(kitchenPane.sourceStackViewController()->sourceSettingsViewControllers().value(
                  TestSupport::sourceKey("r1", "usbhost-1")),
              kitchenRow);
    EXPECT_EQ(otherPane.sourceInstances().value(TestSupport::sourceKey("r2", "usbhost-2")).displayName, "Renamed");

    // A publication that leaves the sources as they were is not grouped again.
    Storage::AccountStorage::Update unrelated;
    // An update that touches only user info and leaves every source as it was.
    unrelated.userInfo = AppTests::userInfo(QStringLiteral("Ada"), std::nullopt);
    world.storage()->apply(unrelated);
    // The count stays at two, so this publication was not grouped.
    EXPECT_EQ(index->groupingCount(), groupings + 2);
    EXPECT_EQ(log.messages().filter(QStringLiteral("Connected: ")).size(), 1);
}
