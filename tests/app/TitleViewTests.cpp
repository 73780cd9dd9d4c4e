// The room switcher, the connection indicator and the content host, over content
// made by the test.

#include "ConnectionTitleView.h"
#include "ContentHostingViewController.h"
#include "EmptyContentViewController.h"
#include "SourceTitlePublishing.h"
#include "SpacesTitleView.h"
#include "TransitioningViewController.h"

#include "Core/CurrentValueSubject.h"

#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Runs during static initialisation, so the widget application exists before any test builds a
// view.
const bool widgetApplication = TestSupport::useWidgetApplication();

// Test content that publishes both a title and a connected flag, so ConnectionTitleView has a
// state to follow; calling send on the subjects drives the view.
class ConnectedContent : public ContentViewController, public SourceTitlePublishing {
public:
    Core::Publisher<QString> fullTitlePublisher() const override { return title.publisher(); }
    Core::Publisher<bool> isConnectedPublisher() const override { return connected.publisher(); }

    // Starts offline, so choosing this content shows "Offline" at once.
    Core::CurrentValueSubject<QString> title{QString()};
    Core::CurrentValueSubject<bool> connected{false};
};

QStringList popupTitles(const SpacesTitleView& view)
{
    QStringList titles;
    // Item texts in pop-up order.
    for (int index = 0; index < view.spacesPopupButton()->count(); ++index)
        titles.append(view.spacesPopupButton()->itemText(index));
    return titles;
}

SpacesTitleView::Space space(const char* key, const char* title)
{
    // Each space gets its own empty content, so the tests tell spaces apart by content pointer;
    // the last member is left empty.
    return {QString::fromLatin1(key), QString::fromLatin1(title), makeContent<EmptyContentViewController>(), {}};
}

TEST(SpacesTitleViewTest, ListsByTitleAndChoosesTheFirst)
{
    SpacesTitleView view;
    QList<std::shared_ptr<ContentViewController>> published;
    // The sink gets the current value at once, which is nullptr before any spaces are set.
    auto following = view.selectedItemPublisher().sink([&](const auto& item) { published.append(item); });
    EXPECT_EQ(published, QList<std::shared_ptr<ContentViewController>>{nullptr});

    // Given in key order r3, r1, r2, but listed by title, so Kitchen (spaces[1]) comes first and
    // is chosen.
    const auto spaces = QList{space("r3", "Studio"), space("r1", "Kitchen"), space("r2", "Lounge")};
    view.setSpaces(spaces);
    EXPECT_EQ(popupTitles(view), (QStringList{QStringLiteral("Kitchen"), QStringLiteral("Lounge"), QStringLiteral("Studio")}));
    EXPECT_EQ(view.spacesPopupButton()->currentIndex(), 0);
    EXPECT_EQ(view.selectedItem(), spaces[1].content);
    EXPECT_EQ(view.spacesPopupButton()->objectName(), QStringLiteral("roomPopupButtom"));
    view.show();
    EXPECT_EQ(view.spacesPopupButton()->height(), 40);
    EXPECT_GE(view.spacesPopupButton()->width(), 149);

    // The user's choice.
    view.spacesPopupButton()->setCurrentIndex(2);
    // The handler is called directly in place of the user's pick; index 2 is Studio, which is
    // spaces[0].
    view.spaceSelectionChanged();
    EXPECT_EQ(view.selectedItem(), spaces[0].content);

    // Spaces that include the chosen content keep it.
    view.setSpaces({spaces[0], space("r4", "Attic")});
    EXPECT_EQ(view.selectedItem(), spaces[0].content);
    EXPECT_EQ(view.spacesPopupButton()->currentText(), QStringLiteral("Studio"));

    // No spaces: an empty pop-up, the choice unchanged.
    view.setSpaces({});
    EXPECT_EQ(view.spacesPopupButton()->count(), 0);
    EXPECT_EQ(view.selectedItem(), spaces[0].content);
    // Three publications: the first nullptr, Kitchen, then Studio; keeping the choice and emptying
    // the list add nothing.
    EXPECT_EQ(published.size(), 3);
}

TEST(SpacesTitleViewTest, EntriesOfOneTitleStayApart)
{
    SpacesTitleView view;
    const auto spaces = QList{space("r2", "Kitchen"), space("r1", "Kitchen")};
    // Two spaces with the same title, keys r2 then r1; both stay listed.
    view.setSpaces(spaces);
    EXPECT_EQ(popupTitles(view), (QStringList{QStringLiteral("Kitchen"), QStringLiteral("Kitchen")}));
    EXPECT_EQ(view.selectedItem(), spaces[1].content); // ties go by key
    view.spacesPopupButton()->setCurrentIndex(1);
    view.spaceSelectionChanged();
    EXPECT_EQ(view.selectedItem(), spaces[0].content);
}

TEST(ConnectionTitleViewTest, FollowsTheChosenContent)
{
    ConnectionTitleView view;
    view.show();
    EXPECT_EQ(view.connectionLabel()->text(), QString());
    // With nothing chosen yet, the label is empty and the status still reads available.
    EXPECT_EQ(view.indicatorStatus(), SymbolImages::Status::available);
    EXPECT_EQ(view.connectionLabel()->objectName(), QStringLiteral("connectionLabel"));
    EXPECT_EQ(view.indicatorView()->objectName(), QStringLiteral("indicatorImage"));

    const auto room = makeContent<ConnectedContent>();
    // ConnectedContent starts with connected false, so the label reads Offline and the status
    // unavailable.
    view.setSelectedItem(room);
    EXPECT_EQ(view.connectionLabel()->text(), QStringLiteral("Offline"));
    EXPECT_EQ(view.indicatorStatus(), SymbolImages::Status::unavailable);
    room->connected.send(true);
    EXPECT_EQ(view.connectionLabel()->text(), QStringLiteral("Online"));
    EXPECT_EQ(view.indicatorStatus(), SymbolImages::Status::available);
    EXPECT_TRUE(view.indicatorView()->isVisible());

    // Content without a connection state: an empty label, no light, nothing followed.
    view.setSelectedItem(makeContent<EmptyContentViewController>());
    EXPECT_EQ(view.connectionLabel()->text(), QString());
    EXPECT_TRUE(view.connectionLabel()->isVisible());
    EXPECT_FALSE(view.indicatorView()->isVisible());
    room->connected.send(false);
    EXPECT_EQ(view.connectionLabel()->text(), QString());
    // Choosing other content drops the subscription to the old room, so the false sent above
    // leaves the label empty.
    EXPECT_EQ(room->connected.subscriberCount(), 0u);

    // Back to the room, then nothing chosen: all hidden.
    view.setSelectedItem(room);
    EXPECT_EQ(view.connectionLabel()->text(), QStringLiteral("Offline"));
    view.setSelectedItem(nullptr);
    EXPECT_FALSE(view.connectionLabel()->isVisible());
    EXPECT_FALSE(view.indicatorView()->isVisible());
    // Choosing nothing also leaves the room unfollowed.
    EXPECT_EQ(room->connected.subscriberCount(), 0u);
}

// Counts the times a widget changes parent.
class ParentChanges : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only ParentChange events are counted; returning false lets every event pass on.
        count += event->type() == QEvent::ParentChange;
        return false;
    }
    int count = 0;
};

TEST(ContentHostingViewControllerTest, SwapsContentAndGivesItBack)
{
    const auto first = makeContent<EmptyContentViewController>();
    const auto second = makeContent<EmptyContentViewController>();
    ParentChanges changes;
    // The filter goes on before first is hosted, so the first reparenting brings the count to 1.
    first->installEventFilter(&changes);
    {
        ContentHostingViewController host;
        host.setContentViewController(first);
        EXPECT_EQ(first->parentWidget(), &host);
        host.setContentViewController(first);
        EXPECT_EQ(changes.count, 1); // the same content again is left alone

        host.setContentViewController(second);
        // The replaced content is unparented and hidden, not deleted; the test's shared_ptr keeps
        // owning it.
        EXPECT_EQ(first->parentWidget(), nullptr);
        EXPECT_FALSE(first->isVisible());
        EXPECT_EQ(second->parentWidget(), &host);
    }
    // The host went away without taking its content along.
    EXPECT_EQ(second->parentWidget(), nullptr);
    second->show();
    EXPECT_TRUE(second->isVisible());
}

TEST(TransitioningViewControllerTest, SwapsAtOnceAndTellsATransitionBeforeAndAfter)
{
    using Stage = TransitioningViewController::Transition::Stage;
    // The test owns both widgets through shared_ptr, so the container has to give them back
    // instead of deleting them.
    const auto first = std::make_shared<QWidget>();
    const auto second = std::make_shared<QWidget>();
    {
        TransitioningViewController container;
        container.resize(200, 100);
        container.show();

        // No transition: the content fills the content view at once.
        container.setContentViewController(first);
        TestSupport::processEvents();
        EXPECT_EQ(first->parentWidget(), container.contentView());
        EXPECT_TRUE(first->isVisible());
        // The content view fills the whole 200 by 100 container and the content fills the content
        // view.
        EXPECT_EQ(first->size(), QSize(200, 100));

        // With one: it is told of both contents, the old still shown before the swap and
        // the new one shown after it.
        struct Call {
            QWidget* outgoing;
            QWidget* incoming;
            Stage stage;
            bool outgoingShown;
            bool incomingShown;
        };
        QList<Call> calls;
        container.setTransition(TransitioningViewController::Transition{
            [&](QWidget* outgoing, QWidget* incoming, Stage stage) {
                // Visibility is recorded at the moment of each call; the null checks cover a
                // missing outgoing or incoming widget.
                calls.append({outgoing, incoming, stage, outgoing && outgoing->isVisible(),
                              incoming && incoming->isVisible()});
            }});
        container.setContentViewController(second);
        // One call before the swap and one after it.
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0].stage, Stage::before);
        EXPECT_EQ(calls[0].outgoing, first.get());
        EXPECT_EQ(calls[0].incoming, second.get());
        EXPECT_TRUE(calls[0].outgoingShown);
        EXPECT_FALSE(calls[0].incomingShown);
        EXPECT_EQ(calls[1].stage, Stage::after);
        EXPECT_FALSE(calls[1].outgoingShown);
        EXPECT_TRUE(calls[1].incomingShown);
        EXPECT_EQ(first->parentWidget(), nullptr);
        EXPECT_EQ(second->parentWidget(), container.contentView());

        // The same content again changes nothing.
        container.setContentViewController(second);
        EXPECT_EQ(calls.size(), 2);
    }
    // The container went without taking its content along.
    EXPECT_EQ(second->parentWidget(), nullptr);
}

} // namespace
