/*
 * Tests the sign-in window's own rules apart from any real sign-in: how the three buttons mirror
 * the current step's actions, how pushing and popping steps moves the context and the button
 * bindings, and how a change of environment rebuilds the cloud service chain. It also covers how a
 * run starts and ends. A sheet or modal run may be active only once at a time; finish and cancel
 * call the handler exactly once and are ignored when no run is active. A sheet whose parent is
 * destroyed still reports an outcome. The fixture records every environment the transport
 * resolves, so a test can see which server a request used.
 */
#include "SignInWindow/SignInViewController.h"

#include "SignInWindow/PhoneEntryViewController.h"
#include "SignInWindow/TransitioningViewController.h"

#include "SignInWindowTestSupport.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include "OlvaneCloud/ServiceHandlers/HTTP.h"
#include "OlvaneCloud/ServiceHandlers/Logging.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using AuthUI::AuthOptions;
using AuthUI::SignInViewController;
using namespace SignInTests;
using ErrorCase = SignInViewController::Error::Case;

namespace {

const bool widgetApplication = TestSupport::useWidgetApplication();

// A fixed session that finish hands back, so a test can compare it with the session in the result.
const OlvaneCloud::Types::Session session{QStringLiteral("session-9"), QStringLiteral("a.b.c")};

class SignInViewControllerTest : public testing::Test {
protected:
    SignInViewControllerTest()
    {
        window.transitionViewController()->setAnimationDuration(0ms);
    }

    // A hidden button is shown as "-", so a single list compares both the titles and which buttons
    // are visible.
    QStringList visibleTitles() const
    {
        QStringList titles;
        for (QPushButton* button : window.buttons())
            titles << (button->isVisibleTo(&window) ? button->text() : QStringLiteral("-"));
        return titles;
    }

    TestSupport::FakeCloud cloud;
    // Appended to by the transport each time it resolves a server, in order, so the last entry is
    // the latest request's environment.
    QList<OlvaneCloud::ServiceHandlers::Environment> environments;
    QWidget parent; // a sheet's parent owns it: made before the window, gone after it
    SignInViewController window{AuthOptions{UserSessionEnvironment::production, false},
                                fakeCloudTransport(cloud, &environments)};
};

TEST_F(SignInViewControllerTest, ANewWindowShowsThePhoneStepWithContinueAndCancel)
{
    EXPECT_TRUE(std::dynamic_pointer_cast<AuthUI::PhoneEntryViewController>(window.currentStep()));
    EXPECT_EQ(window.currentStep()->context(), &window);
    // The phone step has two actions, so the third button is hidden.
    EXPECT_EQ(visibleTitles(), (QStringList{"Continue", "Cancel", "-"}));
    EXPECT_TRUE(window.buttons()[0]->isDefault());
    EXPECT_FALSE(window.buttons()[1]->isDefault());
    // Building the window does not start a run; only beginSheet or runModal do.
    EXPECT_FALSE(window.isRunning());
}

TEST_F(SignInViewControllerTest, ButtonsFollowTheStepsActions)
{
    // Four actions but only three buttons, so only the first three are shown.
    auto many = std::make_shared<TestStep>(4);
    window.pushStep(many);
    EXPECT_EQ(visibleTitles(), (QStringList{"Action 0", "Action 1", "Action 2"}));
    // Changes to an action's title or enablement show on its button at once.
    many->actions()[1]->title.set(QStringLiteral("Renamed"));
    many->actions()[2]->isEnabled.set(false);
    EXPECT_EQ(window.buttons()[1]->text(), QStringLiteral("Renamed"));
    EXPECT_FALSE(window.buttons()[2]->isEnabled());
    QTest::mouseClick(window.buttons()[1], Qt::LeftButton);
    EXPECT_EQ(many->pressed, QList<int>{1});

    auto one = std::make_shared<TestStep>(1);
    window.pushStep(one);
    EXPECT_EQ(visibleTitles(), (QStringList{"Action 0", "-", "-"}));
    // Pushing a step clears the context of the step beneath it and gives the context to the new
    // one.
    EXPECT_EQ(many->context(), nullptr);
    EXPECT_EQ(one->context(), &window);
    // The earlier step's actions no longer drive the buttons.
    many->actions()[0]->title.set(QStringLiteral("Stale"));
    EXPECT_EQ(window.buttons()[0]->text(), QStringLiteral("Action 0"));

    // Popping rebinds the buttons to the uncovered step, including the title it was given while it
    // was covered.
    window.popStep();
    EXPECT_EQ(window.currentStep(), many);
    EXPECT_EQ(window.buttons()[1]->text(), QStringLiteral("Renamed"));
    // This pop brings back the phone step the window began with, and the next one removes it,
    // leaving no step, no content and no visible buttons.
    window.popStep();
    window.popStep();
    EXPECT_EQ(window.currentStep(), nullptr);
    EXPECT_EQ(window.transitionViewController()->contentViewController(), nullptr);
    EXPECT_EQ(visibleTitles(), (QStringList{"-", "-", "-"}));
}

TEST_F(SignInViewControllerTest, AnotherEnvironmentRebuildsTheServiceChainAndTheSameOneDoesNot)
{
    const auto first = window.cloudService();
    // Setting the environment already in force keeps the same chain object.
    window.setEnvironment(UserSessionEnvironment::production);
    EXPECT_EQ(window.cloudService(), first);
    window.setEnvironment(UserSessionEnvironment::development);
    EXPECT_NE(window.cloudService(), first);
    EXPECT_EQ(window.options().useLegacyAuthFlow, false);

    // Sending a request makes the transport resolve a server, which records the environment the
    // new chain uses.
    TestSupport::runTask(window.cloudService()->sendVerification({QStringLiteral("+12015550123")}));
    EXPECT_EQ(environments.last(), OlvaneCloud::ServiceHandlers::Environment::development);
}

TEST_F(SignInViewControllerTest, ASheetEndsWithTheSessionAndTheEnvironmentInForceAtFinish)
{
    parent.show();
    std::optional<SignInViewController::Result> result;
    int calls = 0;
    window.beginSheet(&parent, [&](SignInViewController::Result outcome) {
        ++calls;
        result = std::move(outcome);
    });
    EXPECT_TRUE(window.isVisible());
    // A sheet is window-modal, limited to its parent.
    EXPECT_EQ(window.windowModality(), Qt::WindowModal);
    EXPECT_EQ(calls, 0);

    // The environment is changed during the run, and the result reports the one in force when
    // finish is called, here staging.
    window.setEnvironment(UserSessionEnvironment::staging);
    window.finish(session);
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(result->isSuccess());
    EXPECT_EQ(result->value().session, session);
    EXPECT_EQ(result->value().environment, UserSessionEnvironment::staging);
    EXPECT_FALSE(window.isVisible());
    // The dialog result code is 1 after finish, and the window is hidden.
    EXPECT_EQ(window.result(), 1);
    EXPECT_FALSE(window.isRunning());

    // Ended: later calls change nothing.
    window.cancel();
    window.finish(session);
    EXPECT_EQ(calls, 1);
}

TEST_F(SignInViewControllerTest, EscapeCancelsASheet)
{
    parent.show();
    std::optional<SignInViewController::Result> result;
    window.beginSheet(&parent, [&](SignInViewController::Result outcome) { result = std::move(outcome); });
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(result);
    EXPECT_EQ(SignInViewController::errorCase(*result), ErrorCase::userCancelled);
}

TEST_F(SignInViewControllerTest, AModalRunEndsAfterItsHandlerWithTheWindowClosed)
{
    std::optional<SignInViewController::Result> second;
    std::optional<SignInViewController::Result> result;
    bool closedBeforeHandler = false;
    // A zero-delay timer fires inside runModal's event loop, so its checks run while the modal run
    // is active.
    QTimer::singleShot(0, &window, [&] {
        EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
        // A run while one is under way is refused at once; the first goes on.
        window.runModal([&](SignInViewController::Result outcome) { second = std::move(outcome); });
        QWidget parent;
        window.beginSheet(&parent, [&](SignInViewController::Result outcome) { second = std::move(outcome); });
        // The second modal run and the sheet are both refused at once with internalInconsistency,
        // while the first run stays visible.
        ASSERT_TRUE(second);
        EXPECT_EQ(SignInViewController::errorCase(*second), ErrorCase::internalInconsistency);
        EXPECT_TRUE(window.isVisible());
        QTest::mouseClick(window.buttons()[1], Qt::LeftButton); // Cancel
    });
    // Cancels after 5 seconds if the click never ends the run.
    QTimer::singleShot(5s, &window, [&] { window.cancel(); }); // a failed test must not hang
    window.runModal([&](SignInViewController::Result outcome) {
        // Reads visibility from inside the handler, to show that the window is already hidden when
        // the handler is called.
        closedBeforeHandler = !window.isVisible();
        result = std::move(outcome);
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(closedBeforeHandler);
    EXPECT_EQ(SignInViewController::errorCase(*result), ErrorCase::userCancelled);
    EXPECT_FALSE(window.isRunning());
}

TEST_F(SignInViewControllerTest, AnIdleWindowIgnoresFinishAndCancel)
{
    // With no run active, finish and cancel do nothing: no run starts and the window stays hidden.
    window.finish(session);
    window.cancel();
    EXPECT_FALSE(window.isRunning());
    EXPECT_FALSE(window.isVisible());
}

TEST(SignInStepTest, EndingTheEditingOfAViewClearsTheFocusOnlyWhenItHoldsIt)
{
    TestStep step;
    auto* inside = new QLineEdit(&step);
    auto* other = new QLineEdit(&step);
    step.show();
    step.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&step));
    other->setFocus();
    // The focused field lies outside the given view, so the focus stays where it is.
    step.endEditing(inside);
    EXPECT_TRUE(other->hasFocus());

    inside->setFocus();
    // The step itself contains the focused field, so ending its editing clears the focus.
    step.endEditing(&step); // a view that holds the focused field
    EXPECT_FALSE(inside->hasFocus());
}

TEST(SignInStepTest, ANewActionHasNoKeyAndIsEnabled)
{
    // An action made from a title and a handler has an empty key and starts enabled.
    const AuthUI::SignInStep::Action action(QStringLiteral("Title"), [](AuthUI::SignInStepContext&) {});
    EXPECT_EQ(action.keyEquivalent.value(), QString());
    EXPECT_TRUE(action.isEnabled.value());
    EXPECT_EQ(action.title.value(), QStringLiteral("Title"));
}

TEST(SignInSheetTest, ASheetThatGoesAwayWithItsParentEndsWithoutAResult)
{
    std::optional<SignInViewController::Result> result;
    {
        QWidget parent;
        parent.show();
        // Made with new and never deleted here, because the sheet's parent owns it and deletes it
        // when the scope ends.
        auto* window = new SignInViewController(AuthOptions{});
        window->beginSheet(&parent, [&](SignInViewController::Result outcome) { result = std::move(outcome); });
    }
    ASSERT_TRUE(result);
    // Losing the parent mid-run still calls the handler once, with internalInconsistency rather
    // than a session.
    EXPECT_EQ(SignInViewController::errorCase(*result), ErrorCase::internalInconsistency);
}

} // namespace
