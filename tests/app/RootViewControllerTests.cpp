// The account window's root: the room switcher over the account's rooms, the hosted
// content and the connection indicator following the choice.

#include "ConnectionTitleView.h"
#include "ContentHostingViewController.h"
#include "RootViewController.h"
#include "SourceTitlePublishing.h"
#include "SpacesTitleView.h"

#include "Core/CurrentValueSubject.h"

#include "AccountTestHarness.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

using namespace AppTests;

namespace {

// Initializing these namespace-scope constants runs the widget-application and log-capture setup
// once, during static initialization and so before any test in this file.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// Stands for a room's content: remembers its room; its connection state is the test's.
class RoomContent : public ContentViewController, public SourceTitlePublishing {
public:
    // The room is kept so the fixture can tell which content the root hosts and find a content by
    // room. The title starts empty and the connection false, which is why a freshly hosted room
    // shows Offline.
    explicit RoomContent(Storage::Room::Identifier room) : room(std::move(room)) {}
    Core::Publisher<QString> fullTitlePublisher() const override { return title.publisher(); }
    Core::Publisher<bool> isConnectedPublisher() const override { return connected.publisher(); }

    Storage::Room::Identifier room;
    Core::CurrentValueSubject<QString> title{QString()};
    Core::CurrentValueSubject<bool> connected{false};
};

class RootViewControllerTest : public testing::Test {
protected:
    // Installs a factory that hands out RoomContent and records each one as a weak pointer in
    // made. Tests can then count how many contents were built and see when the root lets one go,
    // without the list keeping them alive.
    RootViewControllerTest()
    {
        RootViewController::setRoomContentFactory([this](const auto&, const Storage::Room::Identifier& room) {
            auto content = makeContent<RoomContent>(room);
            made.append(content);
            return std::static_pointer_cast<ContentViewController>(content);
        });
    }
    // Puts back the factory saved in previousFactory, so the static hook does not go on calling a
    // lambda bound to this destroyed fixture in later tests.
    ~RootViewControllerTest() override { RootViewController::setRoomContentFactory(previousFactory); }

    QStringList switcherTitles() const
    {
        QStringList titles;
        for (int index = 0; index < root->toolbarSpacesView()->spacesPopupButton()->count(); ++index)
            titles.append(root->toolbarSpacesView()->spacesPopupButton()->itemText(index));
        return titles;
    }
    // Answers the raw identifier of the hosted room, or an empty string when nothing is hosted or
    // the hosted content is not a RoomContent.
    QString hostedRoom() const
    {
        const auto* content = dynamic_cast<const RoomContent*>(root->contentHostingViewController()->contentViewController().get());
        return content ? content->room.rawValue() : QString();
    }
    // Searches only contents still alive; one the root released, or one never built, gives
    // nullptr.
    std::shared_ptr<RoomContent> contentOf(const QString& room) const
    {
        for (const auto& weak : made) {
            if (const auto content = weak.lock(); content && content->room.rawValue() == room)
                return content;
        }
        return nullptr;
    }
    // Stands for a user's pick: the combo box index is set first and spaceSelectionChanged is
    // called after it, so the handler acts on the new index.
    void choose(int index)
    {
        root->toolbarSpacesView()->spacesPopupButton()->setCurrentIndex(index);
        root->toolbarSpacesView()->spaceSelectionChanged();
    }

    // Members initialize before the constructor body runs, so this captures the factory in place
    // before the fixture installs its own.
    RootViewController::RoomContentFactory previousFactory = RootViewController::roomContentFactory();
    QList<std::weak_ptr<RoomContent>> made;
    AccountHarness harness;
    // Declared after harness, which must exist first because the account comes from it; root stays
    // null until each test builds it after arranging the rooms.
    std::shared_ptr<Account> account = harness.signInListed();
    std::unique_ptr<RootViewController> root;
};

// Entries sort by name whatever order the rooms come in: Kitchen (r-a) precedes Studio (r-z), so
// index 0 is r-a and is hosted at once. The indicator follows whichever content is hosted, here
// that of r-z after choosing index 1.
TEST_F(RootViewControllerTest, ShowsTheFirstRoomByNameAtOnce)
{
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r-z", "Studio"}, {"p1", "r-a", "Kitchen"}}));
    root = std::make_unique<RootViewController>(account);
    EXPECT_EQ(switcherTitles(), (QStringList{QStringLiteral("Kitchen"), QStringLiteral("Studio")}));
    EXPECT_EQ(hostedRoom(), QStringLiteral("r-a"));
    EXPECT_EQ(root->toolbarConnectionView()->connectionLabel()->text(), QStringLiteral("Offline"));

    choose(1);
    EXPECT_EQ(hostedRoom(), QStringLiteral("r-z"));
    contentOf(QStringLiteral("r-z"))->connected.send(true);
    EXPECT_EQ(root->toolbarConnectionView()->connectionLabel()->text(), QStringLiteral("Online"));
}

// Rooms of one name each keep an entry of their own, told apart by their place.
TEST_F(RootViewControllerTest, RoomsOfOneNameAreAllReachable)
{
    // Two rooms called Kitchen get their place's name added. Kitchen (Cabin) sorts before Kitchen
    // (Home), so index 1 is r2 in Cabin and index 2 is r1 in Home.
    setPlaces(*account, places({{"p1", "Home"}, {"p2", "Cabin"}},
                               {{"p1", "r1", "Kitchen"}, {"p2", "r2", "Kitchen"}, {"p1", "r3", "Attic"}}));
    root = std::make_unique<RootViewController>(account);
    EXPECT_EQ(switcherTitles(), (QStringList{QStringLiteral("Attic"), QStringLiteral("Kitchen (Cabin)"),
                                             QStringLiteral("Kitchen (Home)")}));
    choose(1);
    EXPECT_EQ(hostedRoom(), QStringLiteral("r2"));
    choose(2);
    EXPECT_EQ(hostedRoom(), QStringLiteral("r1"));
}

// Only the shown room is built with the window; the others wait for their first
// choice, and a room chosen again shows the content it had.
TEST_F(RootViewControllerTest, RoomContentIsMadeOnFirstChoiceAndKept)
{
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r1", "Attic"}, {"p1", "r2", "Kitchen"}, {"p1", "r3", "Lounge"}}));
    root = std::make_unique<RootViewController>(account);
    EXPECT_EQ(switcherTitles(), (QStringList{QStringLiteral("Attic"), QStringLiteral("Kitchen"), QStringLiteral("Lounge")}));
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(hostedRoom(), QStringLiteral("r1"));
    EXPECT_EQ(made[0].lock()->room.rawValue(), QStringLiteral("r1"));

    choose(2);
    EXPECT_EQ(hostedRoom(), QStringLiteral("r3"));
    ASSERT_EQ(made.size(), 2);
    const auto lounge = contentOf(QStringLiteral("r3"));
    const auto attic = contentOf(QStringLiteral("r1"));

    choose(0);
    // Pointer equality shows the very same object is hosted again, not a fresh one for the same
    // room.
    EXPECT_EQ(root->contentHostingViewController()->contentViewController(), attic);
    choose(2);
    EXPECT_EQ(root->contentHostingViewController()->contentViewController(), lounge);
    // Going back and forth built nothing beyond the two first choices.
    EXPECT_EQ(made.size(), 2);
    // The connection indicator follows the kept content.
    lounge->connected.send(true);
    EXPECT_EQ(root->toolbarConnectionView()->connectionLabel()->text(), QStringLiteral("Online"));
}

// With no places set the account has no rooms. The label is empty while the indicator's status
// still reads available, and the factory is never called.
TEST_F(RootViewControllerTest, WithoutRoomsEverythingStaysEmpty)
{
    root = std::make_unique<RootViewController>(account);
    EXPECT_TRUE(switcherTitles().isEmpty());
    EXPECT_EQ(root->contentHostingViewController()->contentViewController(), nullptr);
    EXPECT_EQ(root->toolbarConnectionView()->connectionLabel()->text(), QString());
    EXPECT_EQ(root->toolbarConnectionView()->indicatorStatus(), SymbolImages::Status::available);
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(RootViewControllerTest, ANewRoomRebuildsEveryRoomsContent)
{
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r1", "Kitchen"}, {"p1", "r2", "Lounge"}}));
    root = std::make_unique<RootViewController>(account);
    choose(1);
    EXPECT_EQ(hostedRoom(), QStringLiteral("r2"));
    ASSERT_EQ(made.size(), 2);

    // Attic sorts ahead of Kitchen, so r3 becomes the first entry and the hosted room, even though
    // r2 was chosen before.
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r1", "Kitchen"}, {"p1", "r2", "Lounge"}, {"p1", "r3", "Attic"}}));
    // Only the newly chosen first room is built at once.
    EXPECT_EQ(made.size(), 3);
    EXPECT_EQ(switcherTitles(), (QStringList{QStringLiteral("Attic"), QStringLiteral("Kitchen"), QStringLiteral("Lounge")}));
    EXPECT_EQ(hostedRoom(), QStringLiteral("r3"));
    // Lets pending work run so the release of the earlier contents is done before their weak
    // pointers are checked.
    settle();
    // The earlier content went with its entries.
    EXPECT_TRUE(made[0].expired() && made[1].expired());
    // The old content of Lounge is gone, so choosing it builds a fourth.
    choose(2);
    EXPECT_EQ(hostedRoom(), QStringLiteral("r2"));
    EXPECT_EQ(made.size(), 4);
}

// Changing only r1's name leaves the set of rooms as it was, so the switcher still shows Kitchen.
// Adding r2 rebuilds the entries and picks up Galley with them.
TEST_F(RootViewControllerTest, ARenameWaitsForTheNextChangeOfTheRoomSet)
{
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r1", "Kitchen"}}));
    root = std::make_unique<RootViewController>(account);
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r1", "Galley"}}));
    EXPECT_EQ(switcherTitles(), QStringList{QStringLiteral("Kitchen")});
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r1", "Galley"}, {"p1", "r2", "Deck"}}));
    EXPECT_EQ(switcherTitles(), (QStringList{QStringLiteral("Deck"), QStringLiteral("Galley")}));
}

TEST_F(RootViewControllerTest, LosingEveryRoomKeepsTheHostedContent)
{
    setPlaces(*account, places({{"p1", "Home"}}, {{"p1", "r1", "Kitchen"}}));
    root = std::make_unique<RootViewController>(account);
    // Signing the session out empties the rooms; the switcher clears but r1's content stays
    // hosted.
    account->userSession()->signOut();
    EXPECT_TRUE(switcherTitles().isEmpty());
    EXPECT_EQ(hostedRoom(), QStringLiteral("r1"));
}

} // namespace
