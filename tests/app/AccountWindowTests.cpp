// Account windows: title, toolbar, closing and further windows; the account menu.

#include "AccountTitleView.h"
#include "AccountWindowController.h"
#include "DefaultAccountRootViewController.h"
#include "RootViewController.h"
#include "Shared/Windows/WindowMenu.h"
#include "Shared/Windows/WindowRestoration.h"
#include "Toolbar/Toolbar.h"
#include "Toolbar/ToolbarItem.h"
#include "ToolbarTitleView.h"

#include "AccountTestHarness.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace AppTests;

namespace {

// Evaluated during static initialization, so a widget application and the log capture are in place
// before any test here makes a window.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// Registers a root type for the length of a test.
class ScopedRootType {
public:
    // The current factory is saved before it is replaced, so the destructor puts back exactly what
    // was installed, even when an ASSERT ends the test early.
    explicit ScopedRootType(AccountRootViewController::Factory factory)
        : m_previous(AccountWindowController::rootViewControllerFactory())
    {
        AccountWindowController::setRootViewControllerFactory(std::move(factory));
    }
    // Restoring on scope exit means the next test gets the default root view controller again.
    ~ScopedRootType() { AccountWindowController::setRootViewControllerFactory(m_previous); }

private:
    AccountRootViewController::Factory m_previous;
};

// No room gets content of its own in these tests.
class ScopedEmptyRooms {
public:
    // Uses the same save and restore pattern as ScopedRootType, applied to the factory
    // RootViewController calls for each room's content.
    ScopedEmptyRooms() : m_previous(RootViewController::roomContentFactory())
    {
        // Every room gets an empty ContentViewController subclass with no behaviour of its own,
        // whatever arguments the factory is called with.
        RootViewController::setRoomContentFactory(
            [](const auto&, const auto&) { return makeContent<EmptyContentViewControllerStandIn>(); });
    }
    ~ScopedEmptyRooms() { RootViewController::setRoomContentFactory(m_previous); }

private:
    class EmptyContentViewControllerStandIn : public ContentViewController {};
    RootViewController::RoomContentFactory m_previous;
};

// Each test starts from a fresh harness with one signed-in, listed account. The harness is
// declared first, so it is built before the account and destroyed after it.
class AccountWindowTest : public testing::Test {
protected:
    // The controller is made, then registered with the account so account->windowControllers()
    // lists it, then shown. The returned shared_ptr keeps the controller alive for the test.
    std::shared_ptr<AccountWindowController> openWindow()
    {
        auto controller = AccountWindowController::make(account);
        account->appendWindowController(controller);
        controller->showWindow();
        return controller;
    }

    AccountHarness harness;
    std::shared_ptr<Account> account = harness.signInListed();
};

// Before user info arrives, the window title is the session's cloud identifier and the toolbar
// account title is empty. Once info is set, the title becomes the formatted number and the
// environment joined by " | ".
TEST_F(AccountWindowTest, IsTitledWithTheCloudIdentifierUntilTheUserIsKnown)
{
    const auto controller = openWindow();
    QWidget* window = controller->window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("user-1"));
    ToolbarTitleView* title = controller->toolbarTitleView();
    EXPECT_EQ(title->accountTitle()->text(), QString());
    EXPECT_EQ(title->accountSubtitle()->text(), QStringLiteral("Production"));

    // Only a first name is given, yet both titles use the number, not the name.
    setUserInfo(*account, userInfo(QStringLiteral("Ada"), std::nullopt));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("+1 (201) 555-0123 | Production"));
    EXPECT_EQ(title->accountTitle()->text(), QStringLiteral("+1 (201) 555-0123"));

    // A number that does not decompose is shown as stored.
    setUserInfo(*account, userInfo(std::nullopt, std::nullopt, QStringLiteral("12345")));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("12345 | Production"));
}

// With the default root, the items are flexible space, sidebar separator, account title and
// flexible space. Index 2 is the item whose view is the controller's toolbarTitleView.
TEST_F(AccountWindowTest, WithoutProvidedItemsTheToolbarShowsTheAccountTitle)
{
    const auto controller = openWindow();
    EXPECT_EQ(controller->toolbar()->itemIdentifiers(),
              (QStringList{ToolbarItem::flexibleSpace, ToolbarItem::sidebarTrackingSeparator,
                           QStringLiteral("account-title"), ToolbarItem::flexibleSpace}));
    EXPECT_EQ(controller->toolbar()->items()[2]->view(), controller->toolbarTitleView());
    // The window's object name is fixed and does not depend on the account.
    EXPECT_EQ(controller->window()->objectName(), QStringLiteral("olvaneStudioApp"));
}

// A RootViewController installed through ScopedRootType supplies five items that replace the
// default four entirely. Index 4 ("signout-title") is backed by its toolbarAccountView.
TEST_F(AccountWindowTest, TheRootViewControllersItemsReplaceTheWindowsOwn)
{
    ScopedRootType root([](const std::shared_ptr<Account>& account) { return new RootViewController(account); });
    const auto controller = openWindow();
    EXPECT_EQ(controller->toolbar()->itemIdentifiers(),
              (QStringList{QStringLiteral("spaces-title"), ToolbarItem::space, QStringLiteral("connection-title"),
                           ToolbarItem::space, QStringLiteral("signout-title")}));
    auto* rootViewController = qobject_cast<RootViewController*>(controller->rootViewController());
    ASSERT_TRUE(rootViewController);
    EXPECT_EQ(controller->toolbar()->items()[4]->view(), rootViewController->toolbarAccountView());
}

// An identifier is the session identifier, a slash, then an uppercase UUID. Two windows of one
// account get different UUIDs, and WindowRestoration records the first window under the same
// string.
TEST_F(AccountWindowTest, WindowIdentifiersAreFreshForEveryWindow)
{
    const auto first = openWindow();
    const auto second = openWindow();
    const QRegularExpression form(
        QStringLiteral("^session-1/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(first->windowIdentifier()).hasMatch()) << first->windowIdentifier().toStdString();
    EXPECT_NE(first->windowIdentifier(), second->windowIdentifier());
    EXPECT_EQ(WindowRestoration::shared().identifier(first->window()), first->windowIdentifier());
}

// Closing a window that is not the last succeeds, and removes its controller from the account and
// its window from restoration. The last window refuses to close: it is hidden, kept in the window
// menu and saved as not visible, and the account stays listed.
TEST_F(AccountWindowTest, TheLastWindowIsHiddenOthersClose)
{
    auto first = openWindow();
    const auto second = openWindow();
    QPointer<QWidget> firstWindow = first->window();
    QPointer<QWidget> secondWindow = second->window();

    EXPECT_TRUE(firstWindow->close());
    EXPECT_FALSE(firstWindow->isVisible());
    EXPECT_EQ(account->windowControllers(), QList<std::shared_ptr<AccountWindowController>>{second});
    EXPECT_EQ(WindowRestoration::shared().identifier(firstWindow), QString());

    // The last one is only taken off the screen, and stays reachable.
    EXPECT_FALSE(secondWindow->close());
    EXPECT_FALSE(secondWindow->isVisible());
    EXPECT_EQ(account->windowControllers().size(), 1);
    const auto items = WindowMenu::shared().items();
    EXPECT_TRUE(std::any_of(items.cbegin(), items.cend(), [&](const auto& item) { return item.window == secondWindow; }));
    const auto saved = WindowRestoration::savedEntries();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved.first().visible);
    EXPECT_TRUE(AccountManager::shared().accounts().contains(account));

    // The test held the only remaining reference to the first controller. Dropping it and letting
    // events run deletes that window, so its QPointer becomes null, while the second window is
    // still held through the account.
    first.reset();
    settle();
    EXPECT_TRUE(firstWindow.isNull());
    EXPECT_FALSE(secondWindow.isNull());
}

// Each new window is placed at the same offset from the window it came from. Two windows made from
// one origin therefore land on the same point, which differs from the origin's point.
TEST_F(AccountWindowTest, FurtherWindowsCascadeFromTheirOrigin)
{
    const auto origin = openWindow();
    origin->window()->move(100, 120);
    origin->newAccountWindow();
    origin->newAccountWindow();
    ASSERT_EQ(account->windowControllers().size(), 3);
    const QPoint second = account->windowControllers()[1]->window()->frameGeometry().topLeft();
    const QPoint third = account->windowControllers()[2]->window()->frameGeometry().topLeft();
    EXPECT_EQ(second, third);
    EXPECT_NE(second, origin->window()->frameGeometry().topLeft());
    EXPECT_TRUE(account->windowControllers()[2]->window()->isVisible());
}

TEST_F(AccountWindowTest, AWindowOfAGoneAccountClosesAtOnce)
{
    const auto controller = openWindow();
    // Only the window's own title view held the account besides its list.
    controller->toolbarTitleView()->setAccount(nullptr);
    EXPECT_EQ(controller->toolbarTitleView()->accountTitle()->text(), QString());
    EXPECT_EQ(controller->toolbarTitleView()->accountSubtitle()->text(), QString());
    // The account's controllers are released, the account is removed from the manager, and the
    // fixture pointer is dropped. After settle() nothing keeps the account alive, so
    // controller->account() becomes null.
    account->releaseWindowControllers();
    AccountManager::shared().removeAt(0);
    account.reset();
    settle();
    // The controller still lives (held here); its account does not.
    EXPECT_EQ(controller->account(), nullptr);
    // Without an account the window may close at once, and newAccountWindow has nothing to open a
    // window for.
    EXPECT_TRUE(controller->windowShouldClose());
    controller->newAccountWindow(); // does nothing
}

// The name comes from the user info. With no info it is an em dash. With one name it is that name,
// with both it is the two joined by a space, and with info but no names it falls back to the
// number.
TEST_F(AccountWindowTest, TheAccountMenuNamesTheUser)
{
    struct Case {
        std::optional<OlvaneCloud::Types::UserInfo> info;
        QString name;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("\u2014")},
        {userInfo(QStringLiteral("Ada"), std::nullopt), QStringLiteral("Ada")},
        {userInfo(std::nullopt, QStringLiteral("Lovelace")), QStringLiteral("Lovelace")},
        {userInfo(QStringLiteral("Ada"), QStringLiteral("Lovelace")), QStringLiteral("Ada Lovelace")},
        {userInfo(std::nullopt, std::nullopt), QStringLiteral("+1 (201) 555-0123")},
    };
    for (const auto& row : cases) {
        // Each row uses its own harness and a session signed in with signIn, so rows share no user
        // info.
        AccountHarness local;
        const auto session = local.signIn();
        // A row with nullopt skips setUserInfo. This leaves the session with no info at all, which
        // is not the same as info whose names are both empty.
        if (row.info)
            setUserInfo(*session, *row.info);
        AccountTitleView view(session);
        const auto actions = view.accountActionsMenu()->actions();
        // The menu holds exactly two actions: a disabled one showing the name, then Sign Out.
        ASSERT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[0]->text(), row.name);
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_EQ(actions[1]->text(), QStringLiteral("Sign Out"));
        EXPECT_FALSE(view.accountPopupButton()->icon().isNull());
    }
}

TEST_F(AccountWindowTest, SignOutInTheAccountMenuClosesEveryWindowOfTheAccount)
{
    ScopedRootType root([](const std::shared_ptr<Account>& account) { return new RootViewController(account); });
    ScopedEmptyRooms rooms;
    // A second account with its own window shows that signing out leaves other accounts and their
    // windows alone.
    const auto other = harness.signInListed(QStringLiteral("session-2"));
    const auto otherWindow = AccountWindowController::make(other);
    other->appendWindowController(otherWindow);
    otherWindow->showWindow();

    auto first = openWindow();
    first->newAccountWindow();
    // QPointer lets the test see later deletion without keeping the windows alive.
    QList<QPointer<QWidget>> windows{first->window(), account->windowControllers()[1]->window()};
    auto* rootViewController = qobject_cast<RootViewController*>(first->rootViewController());
    ASSERT_TRUE(rootViewController);
    std::weak_ptr<Account> weakAccount = account;
    std::weak_ptr<UserSession> weakSession = account->userSession();

    // Chosen from the menu of the first window's toolbar.
    QAction* signOut = rootViewController->toolbarAccountView()->accountActionsMenu()->actions().last();
    // The test drops its own strong references before triggering. Once events settle, the expired
    // weak pointers show the sign-out released everything the app held for this account and
    // session.
    account.reset();
    first.reset();
    signOut->trigger();

    // Hiding happens synchronously inside trigger(); deletion of the windows waits until settle().
    EXPECT_FALSE(windows[0]->isVisible());
    EXPECT_FALSE(windows[1]->isVisible());
    EXPECT_EQ(AccountManager::shared().accounts(), QList<std::shared_ptr<Account>>{other});
    EXPECT_TRUE(otherWindow->window()->isVisible());
    settle();
    EXPECT_TRUE(weakAccount.expired());
    EXPECT_TRUE(weakSession.expired());
    EXPECT_TRUE(windows[0].isNull() && windows[1].isNull());
}

} // namespace
