/*
 * Tests for TransitioningViewController, which shows one content widget at a time inside a wrapper
 * widget returned by contentView(). The fixture shows a 400x200 container holding `first`. Each
 * test swaps in `second` or nothing, with or without a slide, and checks four things: the
 * wrappers, where the content widgets end up, geometry and opacity, and the transitionFinished
 * signal. The last test calls a Transition's updateViews directly to read the start positions and
 * animation end values it sets.
 */
#include "SignInWindow/TransitioningViewController.h"

#include "SignInWindowTestSupport.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSignalSpy>

using AuthUI::TransitioningViewController;
using Transition = TransitioningViewController::Transition;
using namespace std::chrono_literals;

namespace {

// Evaluated during static initialisation, so it runs before any test builds a widget.
const bool widgetApplication = TestSupport::useWidgetApplication();

// A widget without a QGraphicsOpacityEffect counts as fully opaque, so a wrapper whose effect was
// removed after a transition reads 1.0.
qreal opacity(QWidget* widget)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

class TransitioningViewControllerTest : public testing::Test {
protected:
    TransitioningViewControllerTest()
    {
        // The slide test below expects the incoming wrapper to start at x 100 in a container of
        // this width.
        container.resize(400, 200);
        container.show();
        container.setContentViewController(&first);
    }
    // Members are destroyed in reverse order, so the container goes first; detaching the content
    // here keeps the container from deleting `first` and `second`, which the fixture destroys
    // itself.
    ~TransitioningViewControllerTest() override
    {
        // The content is ours, not the container's.
        first.setParent(nullptr);
        second.setParent(nullptr);
    }

    QWidget first;
    QWidget second;
    TransitioningViewController container;
};

TEST_F(TransitioningViewControllerTest, ShowingTheSameContentAgainChangesNothing)
{
    // The wrapper is kept so the test can show that re-setting the current content builds no new
    // wrapper, even with a transition set.
    QWidget* wrapper = container.contentView();
    container.setTransition(Transition::slideForward());
    container.setContentViewController(&first);
    EXPECT_EQ(container.contentView(), wrapper);
    EXPECT_FALSE(container.isAnimating());
}

TEST_F(TransitioningViewControllerTest, WithoutATransitionTheContentIsSwappedAtOnce)
{
    QPointer<QWidget> oldWrapper = container.contentView();
    container.setContentViewController(&second);
    EXPECT_EQ(second.parentWidget(), container.contentView());
    EXPECT_EQ(first.parentWidget(), nullptr); // handed back, not deleted
    EXPECT_TRUE(!oldWrapper || !oldWrapper->parentWidget());
    EXPECT_EQ(container.contentView()->geometry(), container.rect());
}

TEST_F(TransitioningViewControllerTest, ASlideStartsTheNewContentAsideAndEndsWithItInPlace)
{
    container.setAnimationDuration(40ms);
    container.setTransition(Transition::slideForward());
    QPointer<QWidget> oldWrapper = container.contentView();
    QSignalSpy finished(&container, &TransitioningViewController::transitionFinished);

    container.setContentViewController(&second);
    QWidget* newWrapper = container.contentView();
    EXPECT_TRUE(container.isAnimating());
    // With slideForward the new wrapper starts 100 px to the right and transparent, as
    // TransitionTest checks for updateViews' before stage.
    EXPECT_EQ(newWrapper->x(), 100);
    EXPECT_EQ(opacity(newWrapper), 0.0);

    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(newWrapper->x(), 0);
    EXPECT_EQ(opacity(newWrapper), 1.0);
    // The opacity effect exists only while animating and is removed once the transition ends.
    EXPECT_EQ(newWrapper->graphicsEffect(), nullptr);
    EXPECT_TRUE(!oldWrapper || !oldWrapper->parentWidget());
    EXPECT_EQ(first.parentWidget(), nullptr);
    EXPECT_FALSE(container.isAnimating());
}

TEST_F(TransitioningViewControllerTest, ContentShownAgainIsNeitherMovedNorFaded)
{
    // With a zero duration both swaps finish at once; `first` comes back after being the outgoing
    // content, and it must not keep that animation's position or effect.
    container.setAnimationDuration(0ms);
    container.setTransition(Transition::slideForward());
    container.setContentViewController(&second);
    container.setTransition(Transition::slideBackward());
    container.setContentViewController(&first);
    EXPECT_EQ(first.parentWidget(), container.contentView());
    EXPECT_EQ(first.pos(), QPoint(0, 0));
    EXPECT_EQ(container.contentView()->pos(), QPoint(0, 0));
    EXPECT_EQ(first.graphicsEffect(), nullptr);
    EXPECT_EQ(opacity(container.contentView()), 1.0);
}

TEST_F(TransitioningViewControllerTest, NoContentWithATransitionAnimatesTheOldContentOut)
{
    container.setAnimationDuration(0ms);
    container.setTransition(Transition::slideBackward());
    // Clearing the content with a transition still leaves an empty wrapper as contentView.
    container.setContentViewController(nullptr);
    EXPECT_EQ(container.contentViewController(), nullptr);
    ASSERT_TRUE(container.contentView());
    EXPECT_TRUE(container.contentView()->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(first.parentWidget(), nullptr);
}

TEST(TransitionTest, TheSlidesMoveTheOutgoingWrapperAgainstTheirDirection)
{
    for (const auto& [transition, offset] : {std::pair{&Transition::slideForward(), 100},
                                             std::pair{&Transition::slideBackward(), -100}}) {
        QWidget outgoing;
        QWidget incoming;
        incoming.move(0, 7);
        // The before stage only places the views, so no animation group is passed.
        transition->updateViews(&outgoing, &incoming, Transition::Stage::before, nullptr);
        EXPECT_EQ(incoming.pos(), QPoint(offset, 7));
        EXPECT_EQ(opacity(&incoming), 0.0);
        EXPECT_EQ(opacity(&outgoing), 1.0);

        QParallelAnimationGroup animations;
        transition->updateViews(&outgoing, &incoming, Transition::Stage::after, &animations);
        // End values are keyed by target and property so the checks do not depend on the order of
        // the animations in the group.
        QMap<QPair<QObject*, QByteArray>, QVariant> ends;
        for (int index = 0; index < animations.animationCount(); ++index) {
            auto* animation = qobject_cast<QPropertyAnimation*>(animations.animationAt(index));
            ASSERT_TRUE(animation);
            ends.insert({animation->targetObject(), animation->propertyName()}, animation->endValue());
        }
        // The outgoing wrapper ends at -offset from the origin, the opposite side from where the
        // incoming one started.
        EXPECT_EQ(ends.value({&outgoing, "pos"}), QPoint(-offset, 0));
        EXPECT_EQ(ends.value({outgoing.graphicsEffect(), "opacity"}).toDouble(), 0.0);
        EXPECT_EQ(ends.value({&incoming, "pos"}), QPoint(0, 7));
        EXPECT_EQ(ends.value({incoming.graphicsEffect(), "opacity"}).toDouble(), 1.0);
    }
}

} // namespace
