// The room map: where markers are drawn for positions and reference circles, one
// redraw per event-loop turn, speakers arriving and leaving, and the selection kept
// equal between the map and its controller.

#include "Nodras/NodraView.h"
#include "Nodras/OncePerRunLoop.h"
#include "Nodras/RoomMapView.h"
#include "Nodras/RoomMapViewController.h"

#include "LogCapture.h"
#include "RoomFixtures.h"
#include "WidgetApplication.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace NodrasTests;
using namespace Qt::StringLiterals;
using NodraGeometry::Angle;
using NodraGeometry::PhysicalReferenceCircle;

namespace {

// Both calls run during static initialisation, before any test. Log capture must be installed for
// the LogCapture used in the burst test, and neither returned flag is read.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// The subscription goes into the caller's set, so values keep arriving after collect returns and
// stop when the set is destroyed.
void collect(Core::Publisher<std::optional<Serial>> publisher, Core::SubscriptionSet& keep,
             std::shared_ptr<QList<std::optional<Serial>>> into)
{
    keep.insert(publisher.sink([into](const std::optional<Serial>& value) { into->append(value); }));
}

class RoomMapTest : public testing::Test {
protected:
    // A map controller for room-1, shown at 340 by 340 so that the map is 300 square.
    std::unique_ptr<RoomMapViewController> showMap()
    {
        auto controller = std::make_unique<RoomMapViewController>(speakers.account, Storage::Room::Identifier(u"room-1"_s));
        // A 340 by 340 controller gives a 300-square map: the map side is the smaller side minus
        // 40, centred. The same rule gives the 400 square at (70, 20) for 540 by 440.
        controller->resize(340, 340);
        controller->show();
        AppTests::settle();
        return controller;
    }
    // Returns a NaN point when the serial has no marker. Every EXPECT_EQ or EXPECT_NEAR on it then
    // fails instead of dereferencing null.
    QPointF markerCentre(const RoomMapViewController& controller, const QString& serial) const
    {
        const NodraView* view = controller.roomMapView()->nodraView(Serial(serial));
        return view ? view->frame().center() : QPointF(qQNaN(), qQNaN());
    }

    SpeakerAccount speakers;
};

TEST_F(RoomMapTest, MarkersSitAtTheirPositionsAgainstTheReferenceCircle)
{
    const double nan = std::nan("");
    // An empty circle means the room has none. x is drawn upwards and y to the left, in reference
    // radii.
    struct Case {
        const char* name;
        std::optional<PhysicalReferenceCircle> circle;
        double x, y;
        // Expected offset from the map's centre, in reference radii, y downwards.
        double right, down;
    };
    // A worked case, "moved and scaled": the centre is (2, 3) and the radius 2, so (2, 5) is
    // offset (0, 2) / 2 = (0, 1). That is one radius left, at screen (22.5, 150). In the zero and
    // negative radius cases the circle's centre (5, 5) is ignored as well, since the positions
    // land as on the unit circle at the origin.
    const Case cases[] = {
        {"unit circle, ahead", std::nullopt, 1, 0, 0, -1},
        {"unit circle, left", std::nullopt, 0, 1, -1, 0},
        {"centre", std::nullopt, 0, 0, 0, 0},
        {"rotated a quarter turn", PhysicalReferenceCircle{0, 0, 1, Angle(90)}, 1, 0, 1, 0},
        {"moved and scaled", PhysicalReferenceCircle{2, 3, 2, Angle(0)}, 2, 5, -1, 0},
        {"outside the outline", std::nullopt, 1.2, 0, 0, -1.2},
        {"zero radius means the unit circle", PhysicalReferenceCircle{5, 5, 0, Angle(0)}, 1, 0, 0, -1},
        {"negative radius means the unit circle", PhysicalReferenceCircle{5, 5, -2, Angle(0)}, 0, 1, -1, 0},
        {"NaN radius means the unit circle", PhysicalReferenceCircle{0, 0, nan, Angle(0)}, 1, 0, 0, -1},
    };
    // A new controller per case, built after that case's model is set, so no state carries over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s}, c.circle)},
                 {nodra(u"NDR0001"_s, c.x, c.y)});
        const auto controller = showMap();
        ASSERT_EQ(controller->roomMapView()->size(), QSize(300, 300));
        // The on-screen reference radius is 127.5 = 0.85 × 150 for every case, whatever the stored
        // circle's radius.
        EXPECT_DOUBLE_EQ(controller->roomMapView()->referenceRadius(), 127.5);
        const QPointF centre = markerCentre(*controller, u"NDR0001"_s);
        EXPECT_NEAR(centre.x(), 150 + c.right * 127.5, 1e-6);
        EXPECT_NEAR(centre.y(), 150 + c.down * 127.5, 1e-6);
        const NodraView* view = controller->roomMapView()->nodraView(Serial(u"NDR0001"_s));
        ASSERT_TRUE(view);
        // The marker is 25.5 square, one fifth of the reference radius, so a click within 12.75 of
        // a centre along each axis hits it.
        EXPECT_DOUBLE_EQ(view->frame().width(), 25.5);
        EXPECT_DOUBLE_EQ(view->frame().height(), 25.5);
        EXPECT_EQ(view->accessibilityIdentifier(), u"nodraNDR0001"_s);
    }
}

TEST_F(RoomMapTest, MarkersFollowTheMapsSize)
{
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s})}, {nodra(u"NDR0001"_s, 1, 0)});
    const auto controller = showMap();
    controller->resize(540, 440); // the map: 400 square, centred
    AppTests::settle();
    EXPECT_EQ(controller->roomMapView()->geometry(), QRect(70, 20, 400, 400));
    // The reference radius scales to 0.85 × 200 = 170. NDR0001 at (1, 0) is therefore one radius
    // above the map's centre (200, 200).
    EXPECT_EQ(markerCentre(*controller, u"NDR0001"_s), QPointF(200, 200 - 170));
}

TEST_F(RoomMapTest, StateKnownAtConstructionIsDrawnOnTheNextTurn)
{
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s, u"NDR0002"_s})},
             {nodra(u"NDR0001"_s, 1, 0), nodra(u"NDR0002"_s, 0, 1)});
    RoomMapViewController controller(speakers.account, Storage::Room::Identifier(u"room-1"_s));
    // The constructor schedules an update instead of drawing, and nothing is drawn until the event
    // loop turns.
    EXPECT_TRUE(controller.nodraUpdater()->didScheduleUpdate());
    EXPECT_TRUE(controller.roomMapView()->nodras().isEmpty());
    // One turn of the event loop is enough: the scheduled update reads the model as it already
    // stands.
    TestSupport::processEvents();
    // No further publication of the model was needed.
    EXPECT_EQ(controller.roomMapView()->nodras().size(), 2);
}

TEST_F(RoomMapTest, BurstOfModelChangesIsOneUpdate)
{
    TestSupport::LogCapture log(u"com.olvane.RoomMapViewController"_s);
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s})}, {nodra(u"NDR0001"_s, 1, 0)});
    const auto controller = showMap();
    // Drops the messages from the first draw, so only the burst below is counted.
    log.clear();
    // Ten model changes within one event-loop turn, moving NDR0001 from (0, 0.1) to (0, 1.0).
    for (int change = 1; change <= 10; ++change) {
        setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s})},
                 {nodra(u"NDR0001"_s, 0, change / 10.0)});
    }
    AppTests::settle();
    // One log line for all ten changes. The last change puts NDR0001 one radius left of centre, at
    // x = 150 − 127.5 = 22.5.
    EXPECT_EQ(log.messages(), QStringList{u"Update using nodras: [\"NDR0001\"]"_s});
    // The newest state wins.
    EXPECT_NEAR(markerCentre(*controller, u"NDR0001"_s).x(), 150 - 127.5, 1e-6);
}

TEST_F(RoomMapTest, SpeakersComeAndGoWithTheirRecordsAndTheRoom)
{
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s, u"NDR0002"_s})},
             {nodra(u"NDR0001"_s, 1, 0)});
    const auto controller = showMap();
    // The keys of a hash come in no fixed order, so they are sorted before they are compared.
    const auto markers = [&] {
        QStringList serials;
        for (const auto& serial : controller->roomMapView()->nodras().keys())
            serials.append(serial.rawValue());
        serials.sort();
        return serials;
    };
    EXPECT_EQ(markers(), QStringList{u"NDR0001"_s}); // the second has no record yet

    // Adding the missing record is enough for the second marker to appear once the event loop has
    // run.
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s, u"NDR0002"_s})},
             {nodra(u"NDR0001"_s, 1, 0), nodra(u"NDR0002"_s, 0, 1)});
    AppTests::settle();
    EXPECT_EQ(markers(), (QStringList{u"NDR0001"_s, u"NDR0002"_s}));

    // The second moves to another room; its record stays in the account.
    setModel(*speakers.account,
             {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s}), room(u"room-2"_s, u"Den"_s, {u"NDR0002"_s})},
             {nodra(u"NDR0001"_s, 1, 0), nodra(u"NDR0002"_s, 0, 1, std::nullopt, 0, u"3.2.0"_s, u"room-2"_s)});
    AppTests::settle();
    EXPECT_EQ(markers(), QStringList{u"NDR0001"_s});
    EXPECT_FALSE(controller->roomMapView()->nodraView(Serial(u"NDR0002"_s)));

    // The room itself goes.
    setModel(*speakers.account, {}, {nodra(u"NDR0001"_s, 1, 0)});
    AppTests::settle();
    EXPECT_TRUE(markers().isEmpty());
    EXPECT_EQ(controller->fullTitle(), u"Nodras"_s);
}

TEST_F(RoomMapTest, ClicksSelectAMarkerOrNone)
{
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s, u"NDR0002"_s})},
             {nodra(u"NDR0001"_s, 1, 0), nodra(u"NDR0002"_s, 0, 1)});
    const auto controller = showMap();
    Core::SubscriptionSet keep;
    auto published = std::make_shared<QList<std::optional<Serial>>>();
    collect(controller->selectedNodraIdentifierPublisher(), keep, published);
    // Clears anything delivered while subscribing, so that only clicks are counted.
    published->clear();
    RoomMapView* map = controller->roomMapView();

    QTest::mouseClick(map, Qt::LeftButton, {}, markerCentre(*controller, u"NDR0001"_s).toPoint());
    EXPECT_EQ(controller->selectedNodraIdentifier(), Serial(u"NDR0001"_s));
    EXPECT_TRUE(map->nodraView(Serial(u"NDR0001"_s))->isSelected());
    EXPECT_FALSE(map->nodraView(Serial(u"NDR0002"_s))->isSelected());

    QTest::mouseClick(map, Qt::LeftButton, {}, markerCentre(*controller, u"NDR0002"_s).toPoint());
    EXPECT_EQ(controller->selectedNodraIdentifier(), Serial(u"NDR0002"_s));
    EXPECT_FALSE(map->nodraView(Serial(u"NDR0001"_s))->isSelected());

    // Between the two markers: nothing is selected any more.
    const QPointF between = (markerCentre(*controller, u"NDR0001"_s) + markerCentre(*controller, u"NDR0002"_s)) / 2;
    QTest::mouseClick(map, Qt::LeftButton, {}, between.toPoint());
    EXPECT_EQ(controller->selectedNodraIdentifier(), std::nullopt);
    EXPECT_FALSE(map->nodraView(Serial(u"NDR0002"_s))->isSelected());

    // One publication per click.
    EXPECT_EQ(*published, (QList<std::optional<Serial>>{Serial(u"NDR0001"_s), Serial(u"NDR0002"_s), std::nullopt}));
}

TEST_F(RoomMapTest, MarkersWithoutAFinitePlaceAreNeitherDrawnNorHit)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<PhysicalReferenceCircle> circle;
        double x, y;
    };
    // In the first case 1e300 over a radius of 1e-10 overflows to infinity. The last case stays
    // finite in the record but is still expected neither drawn nor hit.
    const Case cases[] = {
        {"huge offset over a vanishing radius", PhysicalReferenceCircle{0, 0, 1e-10, Angle(0)}, 1e300, 1e300},
        {"NaN in the record", std::nullopt, nan, 0},
        {"NaN in both coordinates", std::nullopt, nan, nan},
        {"infinite", std::nullopt, inf, 0},
        {"minus infinity", std::nullopt, 0, -inf},
        {"huge but finite", std::nullopt, 1e300, -1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The picture of the room with only the well-placed speaker at its centre.
        setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0002"_s}, c.circle)},
                 {nodra(u"NDR0002"_s, 0, 0)});
        const auto controller = showMap();
        RoomMapView* map = controller->roomMapView();
        // The reference picture, taken with only the well-placed speaker in the room.
        const QImage expected = map->grab().toImage();

        setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s, u"NDR0002"_s}, c.circle)},
                 {nodra(u"NDR0001"_s, c.x, c.y), nodra(u"NDR0002"_s, 0, 0)});
        AppTests::settle();
        // Both markers exist, yet the picture is unchanged, so the badly placed one draws nothing.
        ASSERT_EQ(map->nodras().size(), 2);
        EXPECT_EQ(map->grab().toImage(), expected);

        const QPointF finite = markerCentre(*controller, u"NDR0002"_s);
        // NDR0002 at (0, 0) sits at the map's centre.
        ASSERT_EQ(finite, QPointF(150, 150));
        QTest::mouseClick(map, Qt::LeftButton, {}, finite.toPoint());
        EXPECT_EQ(controller->selectedNodraIdentifier(), Serial(u"NDR0002"_s));
        // Clicks away from NDR0002, including both corners, must select nothing, so the badly
        // placed marker answers to no point.
        for (const QPoint empty : {QPoint(60, 150), QPoint(2, 2), QPoint(298, 298)}) {
            QTest::mouseClick(map, Qt::LeftButton, {}, empty);
            EXPECT_EQ(controller->selectedNodraIdentifier(), std::nullopt) << empty.x() << "," << empty.y();
        }
    }
}

TEST_F(RoomMapTest, SelectionSetInCodeReachesTheMapAndRepeatsArePublished)
{
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s})}, {nodra(u"NDR0001"_s, 1, 0)});
    const auto controller = showMap();
    Core::SubscriptionSet keep;
    auto published = std::make_shared<QList<std::optional<Serial>>>();
    collect(controller->selectedNodraIdentifierPublisher(), keep, published);
    auto mapPublished = std::make_shared<QList<std::optional<Serial>>>();
    collect(controller->roomMapView()->selectedNodraIdentifierPublisher(), keep, mapPublished);
    published->clear();
    mapPublished->clear();

    // A selection set on the controller in code is pushed down to the map and marks that marker as
    // selected.
    controller->setSelectedNodraIdentifier(Serial(u"NDR0001"_s));
    EXPECT_EQ(controller->roomMapView()->selectedNodraIdentifier(), Serial(u"NDR0001"_s));
    EXPECT_TRUE(controller->roomMapView()->nodraView(Serial(u"NDR0001"_s))->isSelected());

    // A repeat of the same value is published again by the controller, but the map is not set
    // again.
    controller->setSelectedNodraIdentifier(Serial(u"NDR0001"_s));
    EXPECT_EQ(*published, (QList<std::optional<Serial>>{Serial(u"NDR0001"_s), Serial(u"NDR0001"_s)}));
    EXPECT_EQ(mapPublished->size(), 1); // the repeat leaves the map alone
}

TEST(OncePerRunLoopTest, RequestsUntilTheNextTurnMergeAndLaterOnesScheduleAgain)
{
    int updates = 0;
    // Built with a null parent, so its lifetime is only that of the unique_ptr.
    auto coalescer = std::make_unique<OncePerRunLoop>(nullptr, [&] { ++updates; });
    coalescer->requestUpdate();
    // Two requests before the next turn run the callback once.
    coalescer->requestUpdate();
    EXPECT_EQ(updates, 0);
    TestSupport::processEvents();
    EXPECT_EQ(updates, 1);
    // The flag clears once the update has run, so a later request schedules a new turn.
    EXPECT_FALSE(coalescer->didScheduleUpdate());
    coalescer->requestUpdate();
    TestSupport::processEvents();
    EXPECT_EQ(updates, 2);
    // A pending update dies with the coalescer.
    coalescer->requestUpdate();
    // Destroyed with an update still pending. The following turn must not call the callback, which
    // would otherwise touch a coalescer that no longer exists.
    coalescer.reset();
    TestSupport::processEvents();
    EXPECT_EQ(updates, 2);
}

} // namespace
