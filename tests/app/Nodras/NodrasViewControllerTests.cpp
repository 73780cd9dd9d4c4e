// A room's content: its title, its connection state, and the sidebar's lower slot
// following the selection on the map.

#include "EmptyContentViewController.h"
#include "Nodras/NodraSettingsViewController.h"
#include "Nodras/NodraView.h"
#include "Nodras/NodrasViewController.h"
#include "Nodras/RoomMapView.h"
#include "Nodras/RoomMapViewController.h"
#include "Nodras/SettingsContentHostingViewController.h"
#include "Sources/SourcesViewController.h"

#include "RoomFixtures.h"
#include "WidgetApplication.h"

#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace NodrasTests;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

// Calls TestSupport::useWidgetApplication during static initialisation, before any test body runs.
// The flag it returns is not read in this file.
const bool widgetApplication = TestSupport::useWidgetApplication();

class NodrasViewControllerTest : public testing::Test {
protected:
    // Every controller shares the fixture's account. The default room-1 is the only room
    // identifier that the setModel calls in these tests create.
    std::unique_ptr<NodrasViewController> content(const QString& roomIdentifier = u"room-1"_s)
    {
        return std::make_unique<NodrasViewController>(speakers.account, Storage::Room::Identifier(roomIdentifier));
    }
    // Returns an empty string when the lower slot holds something other than the placeholder, such
    // as a settings pane. A comparison with "Select a Nodra" then fails instead of dereferencing
    // null.
    static QString placeholderText(const NodrasViewController& controller)
    {
        const auto* placeholder =
            qobject_cast<EmptyContentViewController*>(controller.sidebarViewController()->contentViewController());
        return placeholder ? placeholder->placeholderLabel()->text() : QString();
    }
    // Null while the lower slot shows the placeholder, so callers assert on it before use.
    static NodraSettingsViewController* settingsPane(const NodrasViewController& controller)
    {
        return qobject_cast<NodraSettingsViewController*>(controller.sidebarViewController()->contentViewController());
    }

    // Built before each test body and destroyed after it. Controllers made in a test are therefore
    // gone before the account is reset and the event loop settled.
    SpeakerAccount speakers;
};

TEST_F(NodrasViewControllerTest, TitleFollowsTheRoomRecord)
{
    // Each case gives the complete list of rooms to apply and the title expected once it is
    // applied.
    struct Case {
        const char* name;
        QList<Storage::Room> rooms;
        QString title;
    };
    const auto kitchen = room(u"room-1"_s, u"Kitchen"_s, {});
    // The cases run in order against one controller. "no record yet" and "gone" apply the same
    // empty list but expect different titles: an empty title before any record, and "Nodras" once
    // a record has been seen and removed.
    const Case cases[] = {
        {"no record yet", {}, QString()},
        {"named", {kitchen}, u"Kitchen \u2013 Nodras"_s},
        {"renamed to nothing", {room(u"room-1"_s, QString(), {})}, u" \u2013 Nodras"_s},
        {"gone", {}, u"Nodras"_s},
    };
    const auto controller = content();
    // Captured by value in the sink, so the list stays alive for as long as the sink can be
    // called.
    auto titles = std::make_shared<QStringList>();
    // Held in a local for the whole test, so the titles published by every case below are
    // recorded.
    const Core::Subscription subscription =
        controller->fullTitlePublisher().sink([titles](const QString& title) { titles->append(title); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setModel(*speakers.account, c.rooms, {});
        EXPECT_EQ(controller->fullTitle(), c.title);
    }
    // An equal record again publishes nothing.
    setModel(*speakers.account, {kitchen}, {});
    // Counted after the first re-application of the kitchen record, which does publish because it
    // follows "gone". Only the second, identical application must add nothing.
    const qsizetype published = titles->size();
    setModel(*speakers.account, {kitchen}, {});
    EXPECT_EQ(titles->size(), published);
    // Five entries: the empty title, one per later case, then the kitchen title once from its
    // re-application after "gone". The identical second application adds none.
    EXPECT_EQ(*titles, (QStringList{QString(), u"Kitchen \u2013 Nodras"_s, u" \u2013 Nodras"_s, u"Nodras"_s,
                                    u"Kitchen \u2013 Nodras"_s}));
}

TEST_F(NodrasViewControllerTest, ConnectedWhileTheRoomsPrimaryIs)
{
    // NDR0001's address is routed to the fake speaker first, and nodra() makes the record primary,
    // which is what the test name ties the connection to.
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s})},
             {nodra(u"NDR0001"_s, 1, 0, u"192.0.2.10"_s)});
    const auto controller = content();
    // Connecting needs the event loop to run, so the controller starts out disconnected. waitUntil
    // then runs the loop for up to 10 s.
    EXPECT_FALSE(controller->isConnected());
    ASSERT_TRUE(waitUntil([&] { return controller->isConnected(); }, 10s));
    // Removing the route and closing the fake speaker's open connections cuts the session. The
    // controller must report the loss within 10 s.
    speakers.network.unroute(u"192.0.2.10"_s);
    speakers.first.closeAll();
    ASSERT_TRUE(waitUntil([&] { return !controller->isConnected(); }, 10s));
}

TEST_F(NodrasViewControllerTest, SidebarShowsThePlaceholderOrTheSelectedSpeaker)
{
    setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s, u"NDR0002"_s})},
             {nodra(u"NDR0001"_s, 1, 0, u"192.0.2.10"_s), nodra(u"NDR0002"_s, 0, 1, u"192.0.2.11"_s)});
    auto controller = content();
    // Sized and shown before settling, so the map is laid out and the markers have frames to
    // click.
    controller->resize(900, 600);
    controller->show();
    AppTests::settle();
    SettingsContentHostingViewController* sidebar = controller->sidebarViewController();
    // Nothing is selected yet, so the lower slot holds the placeholder.
    EXPECT_EQ(placeholderText(*controller), u"Select a Nodra"_s);
    // The sources' slot on top, the lower slot below it.
    ASSERT_EQ(sidebar->stackView()->count(), 2);
    ASSERT_TRUE(controller->sourceViewController());
    EXPECT_EQ(sidebar->stackView()->itemAt(0)->widget(), controller->sourceViewController());
    EXPECT_EQ(controller->sourceViewController()->roomIdentifier(), Storage::Room::Identifier(u"room-1"_s));

    // A click on a marker on the map.
    RoomMapView* map = controller->roomMapViewController()->roomMapView();
    // NDR0001 is at (1, 0), and the click goes to the centre of its marker's frame in map
    // coordinates.
    const QPoint first = map->nodraView(Serial(u"NDR0001"_s))->frame().center().toPoint();
    QTest::mouseClick(map, Qt::LeftButton, {}, first);
    // A QPointer, so the pane's later destruction shows up as null instead of a dangling pointer.
    QPointer<NodraSettingsViewController> pane = settingsPane(*controller);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->nodraIdentifier(), Serial(u"NDR0001"_s));
    EXPECT_EQ(pane->account(), speakers.account);
    EXPECT_EQ(sidebar->stackView()->itemAt(1)->widget(), pane.data());

    // Another speaker: a new pane replaces the old one, which leaves the stack and goes.
    controller->roomMapViewController()->setSelectedNodraIdentifier(Serial(u"NDR0002"_s));
    NodraSettingsViewController* second = settingsPane(*controller);
    ASSERT_TRUE(second);
    EXPECT_NE(second, pane.data());
    EXPECT_EQ(second->nodraIdentifier(), Serial(u"NDR0002"_s));
    EXPECT_EQ(sidebar->stackView()->count(), 2);
    EXPECT_EQ(sidebar->stackView()->itemAt(1)->widget(), second);
    // Straight after the swap the old pane is either already destroyed or detached from every
    // parent. Once the event loop has run it must be gone.
    EXPECT_TRUE(!pane || pane->parent() == nullptr);
    AppTests::settle();
    EXPECT_FALSE(pane);

    // A click outside every marker: the placeholder again.
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(controller->selectedNodraIdentifier(), std::nullopt);
    EXPECT_EQ(placeholderText(*controller), u"Select a Nodra"_s);
    // Still two items: the placeholder takes over the lower slot instead of being added beside the
    // pane.
    EXPECT_EQ(sidebar->stackView()->count(), 2);
}

TEST_F(NodrasViewControllerTest, SidebarStaysBetween266And300PointsWide)
{
    auto controller = content();
    controller->resize(1200, 700);
    controller->show();
    AppTests::settle();
    QSplitter* split = controller->splitView();
    // Offered 1100 the sidebar ends at 300, and offered 100 it ends at 266. So it is the
    // splitter's second pane and its width is clamped to 266..300.
    split->setSizes({100, 1100});
    AppTests::settle();
    EXPECT_EQ(controller->sidebarViewController()->width(), 300);
    split->setSizes({1100, 100});
    AppTests::settle();
    EXPECT_EQ(controller->sidebarViewController()->width(), 266);
}

} // namespace
