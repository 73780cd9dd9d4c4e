/*
 * Drives one source's volume row, and the stack of such rows, through a fake speaker network. Each
 * test builds a RowWorld holding two USB sources in room r1, usually waits for the room session to
 * connect, acts on the widgets, and reads back the volumes that the primary speaker received. The
 * row under test belongs to the USB host source. The stack tests add and remove the gadget source
 * to check row reuse, titles, bottom rules and layout. A last test checks how the grouped volume
 * controls report their baseline.
 */
#include "Sources/SourceSettingsViewController.h"
#include "Sources/SourceStackViewController.h"
#include "Sources/Stepper.h"
#include "Sources/VolumeControlsContainer.h"

#include "SourcesTestWorld.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace SourcesTests;
using namespace std::chrono_literals;
using TestSupport::processEvents;
using TestSupport::waitUntil;

namespace {

// The method name used to pick volume changes out of the speaker's recorded calls.
const QString volumeMethod = QStringLiteral("source_set_volume");
// Key of the row under test: room r1, source usbhost-1.
const SourceInstance::Identifier usbHost = TestSupport::sourceKey("r1", "usbhost-1");

// The volumes the primary speaker was sent for the source, in order.
QList<double> sentVolumes(const FakeSpeaker& speaker)
{
    QList<double> volumes;
    for (const FakeSpeaker::Call& call : speaker.calls(volumeMethod)) {
        // Calls for other sources are skipped. A call without "volume" is recorded as -1.0, so it
        // still fails a comparison rather than vanishing.
        if (call.params.value("source_id", std::string()) == "usbhost-1")
            volumes.append(call.params.value("volume", -1.0));
    }
    return volumes;
}

// Stores both sources before any row or stack is made, so that they find their sources in the
// model.
struct RowWorld : SourcesWorld {
    RowWorld() { store({ source("r1", "usbhost-1"), source("r1", "usbgadget-1") }); }

    // A new row bound to the host source, owned by the caller.
    std::unique_ptr<SourceSettingsViewController> row()
    {
        return std::make_unique<SourceSettingsViewController>(account->userSession(), usbHost);
    }
};

} // namespace

TEST(SourceSettingsViewController, FieldSendsTheTypedPercentageWithinRange)
{
    struct Case {
        QString typed;
        double sent;
        QString shown;
    };
    // Typed text is read as a percentage with or without the sign and surrounding blanks, clamped
    // to 0–100, and redrawn with the sign. "500%" sends 1.0 and shows "100%", while "-20%" sends
    // 0.0 and shows "0%".
    const Case cases[] = {
        { "50%", 0.5, "50%" },
        { "500%", 1.0, "100%" },
        { " 25 ", 0.25, "25%" },
        { "-20%", 0.0, "0%" },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.typed.toStdString());
        // A new world for each case, so each speaker starts with no recorded calls and the stored
        // volume of 50%.
        RowWorld world;
        ASSERT_TRUE(world.roomConnected());
        auto controls = world.row();
        ASSERT_TRUE(controls->volumeTextField()->isEnabled());
        EXPECT_EQ(controls->volumeTextField()->text(), "50%"); // the stored volume
        controls->show();
        controls->activateWindow();
        controls->volumeTextField()->setFocus();
        // Focus must be reached first, because the case then checks that finishing the edit takes
        // focus away.
        ASSERT_TRUE(waitUntil([&] { return controls->volumeTextField()->hasFocus(); }));

        controls->volumeTextField()->setText(row.typed);
        // Emitted by hand so that the commit runs without any keyboard input.
        Q_EMIT controls->volumeTextField()->editingFinished();
        EXPECT_EQ(controls->volumeTextField()->text(), row.shown);
        // The field stops editing.
        EXPECT_TRUE(waitUntil([&] { return !controls->volumeTextField()->hasFocus(); }));
        ASSERT_TRUE(waitUntil([&] { return !sentVolumes(world.speaker1).isEmpty(); }));
        // Stopping the editing commits nothing more (a repeat would follow the throttle interval).
        EXPECT_FALSE(waitUntil([&] { return sentVolumes(world.speaker1).size() > 1; }, 300ms));
        EXPECT_EQ(sentVolumes(world.speaker1), QList<double> { row.sent });
        // The optimistic volume reaches the other controls.
        EXPECT_EQ(controls->volumeSlider()->value(), qRound(row.sent * 100));
    }
}

// Text that is not a number puts back the previous "50%" at once. processEvents gives any queued
// send its chance before the test checks that none went out.
TEST(SourceSettingsViewController, TextThatIsNoNumberSendsNothing)
{
    RowWorld world;
    ASSERT_TRUE(world.roomConnected());
    auto controls = world.row();
    controls->volumeTextField()->setText("loud");
    Q_EMIT controls->volumeTextField()->editingFinished();
    EXPECT_EQ(controls->volumeTextField()->text(), "50%");
    processEvents();
    EXPECT_TRUE(sentVolumes(world.speaker1).isEmpty());
}

// The slider works in whole percent (50) and the stepper in fractions (0.5), and each sends in
// fractions.
TEST(SourceSettingsViewController, SliderAndStepperSendTheirValues)
{
    RowWorld world;
    ASSERT_TRUE(world.roomConnected());
    auto controls = world.row();
    EXPECT_EQ(controls->volumeSlider()->value(), 50);
    EXPECT_DOUBLE_EQ(controls->volumeStepper()->value(), 0.5);

    controls->volumeSlider()->setValue(30);
    ASSERT_TRUE(waitUntil([&] { return sentVolumes(world.speaker1).size() == 1; }));
    EXPECT_DOUBLE_EQ(sentVolumes(world.speaker1).value(0), 0.3);
    // A slider change also rewrites the text field.
    EXPECT_EQ(controls->volumeTextField()->text(), "30%");

    // From 0.3, one step up sends 0.31, so the stepper's increment is 0.01.
    controls->volumeStepper()->upButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sentVolumes(world.speaker1).size() == 2; }));
    EXPECT_DOUBLE_EQ(sentVolumes(world.speaker1).value(1), 0.31);
}

// The row can be made before the room connects. It enables its controls once connected and
// disables them again after the primary speaker stops.
TEST(SourceSettingsViewController, ControlsFollowTheRoomConnection)
{
    RowWorld world;
    auto controls = world.row();
    // Made before the room's session has connected: the volume shows, changes are refused.
    EXPECT_FALSE(controls->isConnected());
    EXPECT_FALSE(controls->volumeSlider()->isEnabled());
    EXPECT_FALSE(controls->volumeTextField()->isEnabled());
    EXPECT_FALSE(controls->volumeStepper()->isEnabled());
    EXPECT_EQ(controls->volumeTextField()->text(), "50%");

    ASSERT_TRUE(world.roomConnected());
    EXPECT_TRUE(controls->volumeSlider()->isEnabled());
    EXPECT_TRUE(controls->volumeTextField()->isEnabled());
    EXPECT_TRUE(controls->volumeStepper()->isEnabled());

    world.speaker1.stop();
    // The controls go disabled only some time after the speaker stops, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !controls->volumeSlider()->isEnabled(); }));
    EXPECT_FALSE(controls->volumeTextField()->isEnabled());
    EXPECT_FALSE(controls->volumeStepper()->isEnabled());
}

// setSourceIdentifiers keeps one row per identifier and reuses rows that stay. It sets titles,
// bottom rules and the empty hint from the list it is given.
TEST(SourceStackViewController, RowsFollowTheList)
{
    RowWorld world;
    const auto gadget = TestSupport::sourceKey("r1", "usbgadget-1");
    SourceStackViewController stack(world.account->userSession());
    const auto row = [&](const SourceInstance::Identifier& identifier) {
        return stack.sourceSettingsViewControllers().value(identifier);
    };

    stack.setSourceIdentifiers({ usbHost });
    EXPECT_TRUE(stack.emptyListView()->isHidden());
    // A lone row takes the generic title "Volume".
    EXPECT_EQ(row(usbHost)->titleLabel()->text(), "Volume");
    EXPECT_FALSE(row(usbHost)->bottomRule()->isHidden());

    // A second source: the first row takes its source's name, and only the last row
    // shows its rule.
    stack.setSourceIdentifiers({ usbHost, gadget });
    SourceSettingsViewController* hostRow = row(usbHost);
    SourceSettingsViewController* gadgetRow = row(gadget);
    // These names are the displayName that source() in the test world gives: "Source " followed by
    // the identifier.
    EXPECT_EQ(hostRow->titleLabel()->text(), "Source usbhost-1");
    EXPECT_EQ(gadgetRow->titleLabel()->text(), "Source usbgadget-1");
    EXPECT_TRUE(hostRow->bottomRule()->isHidden());
    EXPECT_FALSE(gadgetRow->bottomRule()->isHidden());

    // Reordering keeps the rows.
    stack.setSourceIdentifiers({ gadget, usbHost });
    EXPECT_EQ(row(usbHost), hostRow);
    EXPECT_EQ(row(gadget), gadgetRow);
    // Layout order follows the new list, and the rule moves to whichever row is now last.
    EXPECT_EQ(stack.stackView()->layout()->itemAt(0)->widget(), gadgetRow);
    EXPECT_FALSE(hostRow->bottomRule()->isHidden());
    EXPECT_TRUE(gadgetRow->bottomRule()->isHidden());

    // A row that leaves ends; when its source comes back it gets a new one.
    const QPointer<SourceSettingsViewController> leaving(gadgetRow);
    stack.setSourceIdentifiers({ usbHost });
    // Settling lets the removed row's deletion take effect before the QPointer is checked.
    AppTests::settle();
    EXPECT_TRUE(leaving.isNull());
    EXPECT_EQ(row(usbHost)->titleLabel()->text(), "Volume");
    stack.setSourceIdentifiers({ usbHost, gadget });
    // The gadget gets a new row, since its old one was deleted above.
    ASSERT_NE(row(gadget), nullptr);

    // An empty list while channels change keeps the hint hidden; afterwards an empty
    // list shows it.
    stack.setAdjustingChannels(true);
    // While channels are being adjusted, an empty list does not show the hint.
    stack.setSourceIdentifiers({});
    EXPECT_TRUE(stack.emptyListView()->isHidden());
    stack.setAdjustingChannels(false);
    // The list is refilled and emptied again after adjusting ends, and only then is the hint
    // expected.
    stack.setSourceIdentifiers({ usbHost });
    stack.setSourceIdentifiers({});
    EXPECT_FALSE(stack.emptyListView()->isHidden());
}

// Rows lie flush from the top-left of the stack view, one directly under the other. Each row keeps
// its slider, field and stepper in a VolumeControlsContainer that excludes the title, and the
// container takes its baseline from the field.
TEST(SourceStackViewController, RowsStackFromTheTopEachWithItsVolumeControlsGrouped)
{
    RowWorld world;
    const SourceInstance::Identifier gadget = TestSupport::sourceKey("r1", "usbgadget-1");
    SourceStackViewController stack(world.account->userSession());
    stack.setSourceIdentifiers({ usbHost, gadget });
    stack.resize(320, 600);
    stack.show();
    AppTests::settle();

    SourceSettingsViewController* first = stack.sourceSettingsViewControllers().value(usbHost);
    SourceSettingsViewController* second = stack.sourceSettingsViewControllers().value(gadget);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parentWidget(), stack.stackView());
    EXPECT_EQ(first->geometry().topLeft(), QPoint(0, 0));
    // QRect::bottom() is top plus height minus one, so rows with no gap differ by exactly one.
    EXPECT_EQ(second->geometry().top(), first->geometry().bottom() + 1);
    EXPECT_EQ(second->geometry().left(), 0);
    // What the rows do not fill stays below them.
    EXPECT_LT(second->mapTo(&stack, QPoint(0, second->height())).y(), stack.height());

    for (SourceSettingsViewController* row : { first, second }) {
        VolumeControlsContainer* controls = row->volumeControlsContainer();
        EXPECT_TRUE(controls->isAncestorOf(row->volumeSlider()));
        EXPECT_TRUE(controls->isAncestorOf(row->volumeTextField()));
        EXPECT_TRUE(controls->isAncestorOf(row->volumeStepper()));
        EXPECT_FALSE(controls->isAncestorOf(row->titleLabel()));
        EXPECT_EQ(controls->viewForLastBaseline(), row->volumeTextField());
        const QRect field = row->volumeTextField()->geometry();
        EXPECT_GT(controls->lastBaseline(), field.top());
        // The reported baseline falls strictly inside the text field's rectangle.
        EXPECT_LT(controls->lastBaseline(), field.bottom());
    }
}

// lastBaseline uses the chosen view's baseline only while that view is alive and inside the
// container. Otherwise it falls back to a baseline of the container's own.
TEST(VolumeControlsContainer, TheBaselineIsThatOfTheChosenViewElseItsOwn)
{
    VolumeControlsContainer container;
    container.resize(200, 100);
    // A child of the container, deleted by hand below to test a view that has gone.
    auto* low = new QLineEdit(&container);
    // Spans y 64 to 93, so a baseline taken from it must fall between 64 and 94.
    low->setGeometry(0, 64, 200, 30);
    QLineEdit outside;
    outside.resize(200, 30);

    // Its own: a line centred in the group's 100 points.
    const int own = container.lastBaseline();
    // The container's own baseline lies between the top 30 points and the low field.
    EXPECT_GT(own, 30);
    EXPECT_LT(own, 64);

    container.setViewForLastBaseline(low);
    EXPECT_GT(container.lastBaseline(), 64);
    EXPECT_LT(container.lastBaseline(), 94);

    // A view outside the group lends nothing; nor does one that has gone.
    container.setViewForLastBaseline(&outside);
    EXPECT_EQ(container.lastBaseline(), own);
    container.setViewForLastBaseline(low);
    delete low;
    // The container drops its pointer to the deleted view, so it reads null rather than dangling.
    EXPECT_EQ(container.viewForLastBaseline(), nullptr);
    EXPECT_EQ(container.lastBaseline(), own);
}
