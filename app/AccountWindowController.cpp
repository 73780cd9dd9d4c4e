/*
 * Creates and runs one account window. The constructor asks the registered factory for the root
 * view and wraps it in an AccountWindow. It then installs the toolbar, the menu actions and
 * restoration tracking, and subscribes to the user information to keep the title current. A close
 * goes from AccountWindow::closeEvent to windowShouldClose, where the account decides whether to
 * drop this controller or keep the window hidden, and then to windowDidClose for bookkeeping.
 * Toolbar lookups prefer the root view's items over the controller's own account title item.
 */
#include "AccountWindowController.h"

#include "AccountDisplay.h"
#include "Core/Constants.h"
#include "DefaultAccountRootViewController.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Shared/Windows/MainMenu.h"
#include "Shared/Windows/WindowMenu.h"
#include "Shared/Windows/WindowPlacement.h"
#include "Shared/Windows/WindowRestoration.h"
#include "Storage/AccountStorage.h"
#include "Toolbar/OrderedDifference.h"
#include "Toolbar/Toolbar.h"
#include "Toolbar/ToolbarItem.h"
#include "ToolbarProviding.h"
#include "ToolbarTitleView.h"

#include <QAction>
#include <QCloseEvent>
#include <QUuid>

namespace {

// A function-local static, so the default factory exists before any registration. A later
// setRootViewControllerFactory replaces it for every controller made after that.
AccountRootViewController::Factory& rootFactory()
{
    static AccountRootViewController::Factory factory = [](const std::shared_ptr<Account>& account) {
        return new DefaultAccountRootViewController(account);
    };
    return factory;
}

const QString accountTitleIdentifier = QStringLiteral("account-title");

QString windowTitle(const std::optional<OlvaneCloud::Types::UserInfo>& userInfo, const QString& olvaneID,
                    UserSessionEnvironment environment)
{
    // Without known user information the title falls back to the ID, matching the title set in the
    // constructor. Otherwise it reads, for example, "+1 (201) 555-0123 | Production".
    if (!userInfo)
        return olvaneID;
    return formatPhoneNumber(userInfo->phoneNumber.rawValue) + QStringLiteral(" | ") + environmentTitle(environment);
}

} // namespace

AccountWindow::AccountWindow(AccountWindowController* controller) : m_controller(controller) {}

void AccountWindow::closeEvent(QCloseEvent* event)
{
    // Copied into a guarded pointer so that windowDidClose is skipped when the controller is gone
    // by the time the event is accepted.
    const QPointer<AccountWindowController> controller = m_controller;
    // m_isClosing is raised only by close(), which skips the question. For any other close, a
    // refusal ignores the event and the window stays open.
    if (controller && !controller->m_isClosing && !controller->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (controller)
        controller->windowDidClose();
}

void AccountWindowController::setRootViewControllerFactory(AccountRootViewController::Factory factory)
{
    rootFactory() = std::move(factory);
}

AccountRootViewController::Factory AccountWindowController::rootViewControllerFactory()
{
    return rootFactory();
}

std::shared_ptr<AccountWindowController> AccountWindowController::make(const std::shared_ptr<Account>& account)
{
    // The deleter schedules deleteLater instead of deleting. The last shared_ptr can then be
    // dropped from inside one of the window's own handlers without destroying the object under it.
    return std::shared_ptr<AccountWindowController>(new AccountWindowController(account),
                                                    [](AccountWindowController* controller) { controller->deleteLater(); });
}

AccountWindowController::AccountWindowController(const std::shared_ptr<Account>& account) : m_account(account)
{
    Q_ASSERT(account);
    const auto& session = account->userSession();

    // The root is made before the window and becomes its central widget, which
    // rootViewController() later reads back through qobject_cast.
    AccountRootViewController* root = rootFactory()(account);
    m_window = new AccountWindow(this);
    m_window->setCentralWidget(root);
    m_window->resize(1024, 768);
    // Joins the account identifier and an upper-case UUID without braces with a slash, so two
    // windows of the same account still get distinct identifiers.
    m_windowIdentifier = account->identifier().rawValue() + u'/'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A first title taken from the session's ID; the subscription below replaces it as user
    // information arrives.
    m_window->setWindowTitle(session->olvaneID().rawValue);
    m_window->setObjectName(QStringLiteral("olvaneStudioApp"));
    m_window->setUnifiedTitleAndToolBarOnMac(true);

    m_toolbar = new Toolbar(QStringLiteral("main-toolbar"), m_window);
    m_toolbarTitleView = new ToolbarTitleView;
    // The controller keeps only the account title item. toolbarItem falls back to it when the root
    // view has no item with that identifier.
    m_toolbarItems.insert(accountTitleIdentifier, new ToolbarItem(accountTitleIdentifier, m_toolbarTitleView, this));
    m_toolbarTitleView->setAccount(account);
    // Until a providing root publishes its own list, the account title sits between two flexible
    // spaces, after the sidebar separator.
    m_defaultToolbarItemIdentifiers = {ToolbarItem::flexibleSpace, ToolbarItem::sidebarTrackingSeparator,
                                       accountTitleIdentifier, ToolbarItem::flexibleSpace};

    m_toolbar->setDelegate(this);
    m_window->addToolBar(m_toolbar);

    auto* newWindow = new QAction(QStringLiteral("New Window"), m_window);
    newWindow->setShortcut(QKeySequence::New);
    connect(newWindow, &QAction::triggered, this, &AccountWindowController::newAccountWindow);
    auto* closeWindow = new QAction(QStringLiteral("Close Window"), m_window);
    closeWindow->setShortcut(QKeySequence::Close);
    connect(closeWindow, &QAction::triggered, m_window, &QWidget::close);
    MainMenu::shared().install(m_window, {newWindow, closeWindow});

    const QString olvaneID = session->olvaneID().rawValue;
    const UserSessionEnvironment environment = session->environment();
    const QPointer<AccountWindow> window(m_window);
    // The sink captures the ID, the environment and a guarded window pointer by value, so it needs
    // neither the session nor the controller afterwards.
    m_windowTitleSubscription = session->accountStorage()->userInfoPublisher().map(knownUserInfo).removeDuplicates().sink(
        [window, olvaneID, environment](const std::optional<OlvaneCloud::Types::UserInfo>& userInfo) {
            if (window)
                window->setWindowTitle(windowTitle(userInfo, olvaneID, environment));
        });

    // A root that provides toolbar items drives the list: each list it publishes replaces the
    // defaults and is applied at once. Otherwise the fixed defaults are applied once here.
    if (const auto* provider = dynamic_cast<const ToolbarProviding*>(root)) {
        const QPointer<AccountWindowController> self(this);
        m_defaultToolbarItemsSubscription =
            provider->defaultToolbarItemIdentifiersPublisher().sink([self](const QStringList& identifiers) {
                if (!self)
                    return;
                self->m_defaultToolbarItemIdentifiers = identifiers;
                self->updateToolbarItems();
            });
    } else {
        updateToolbarItems();
    }

    WindowRestoration::shared().track(m_window, m_windowIdentifier, Account::restorationClassName);
}

AccountWindowController::~AccountWindowController()
{
    // Both subscriptions are cancelled first, so their sinks do not run while the controller is
    // being torn down.
    m_defaultToolbarItemsSubscription.cancel();
    m_windowTitleSubscription.cancel();
    if (m_window) {
        // The window is only scheduled for deletion, so its toolbar delegate and back pointer are
        // cleared here; neither calls into this controller again.
        m_toolbar->setDelegate(nullptr);
        m_window->m_controller = nullptr;
        m_window->deleteLater();
    }
}

AccountRootViewController* AccountWindowController::rootViewController() const
{
    return m_window ? qobject_cast<AccountRootViewController*>(m_window->centralWidget()) : nullptr;
}

void AccountWindowController::setWindowIdentifier(const QString& identifier)
{
    m_windowIdentifier = identifier;
    WindowRestoration::shared().setIdentifier(m_window, identifier);
}

void AccountWindowController::showWindow()
{
    WindowMenu::bringToFront(m_window);
}

void AccountWindowController::centerWindow()
{
    WindowPlacement::centerOnScreen(m_window);
}

void AccountWindowController::close()
{
    // The flag is raised only during the synchronous close, while closeEvent runs and skips
    // windowShouldClose. It is lowered afterwards so later user closes are asked again.
    m_isClosing = true;
    m_window->close();
    m_isClosing = false;
}

void AccountWindowController::windowDidClose()
{
    WindowRestoration::shared().windowClosed(m_window);
    WindowMenu::shared().removeWindowsItem(m_window);
}

bool AccountWindowController::windowShouldClose()
{
    const auto account = m_account.lock();
    // With the account gone there is nothing to keep the window for, so the close goes ahead.
    if (!account)
        return true;
    // When the account does not release this controller, the window is hidden and listed in the
    // Window menu under its current title. The close is then refused, so the window and its
    // controller live on.
    if (account->removeWindowController(*this))
        return true;
    m_window->hide();
    WindowRestoration::shared().windowOrderedOut(m_window);
    WindowMenu::shared().addWindowsItem(m_window, m_window->windowTitle());
    return false;
}

void AccountWindowController::newAccountWindow()
{
    const auto account = m_account.lock();
    if (!account)
        return;
    auto controller = make(account);
    // Handed to the account before showing, so the account holds the new controller once the local
    // shared_ptr goes out of scope.
    account->appendWindowController(controller);
    if (AccountWindow* window = controller->window()) {
        // Cascaded from this window's top-left corner, as every further window is.
        window->move(m_window->frameGeometry().topLeft() + QPoint(22, 22));
        controller->showWindow();
    }
}

void AccountWindowController::updateToolbarItems()
{
    const auto difference =
        OrderedDifference<QString>::between(m_toolbar->itemIdentifiers(), m_defaultToolbarItemIdentifiers);
    // Removals run from last to first, so removing an item never shifts the offsets of the
    // removals still to come. For example, removing offsets 3 then 1 from five items hits both
    // intended items.
    for (auto removal = difference.removals.crbegin(); removal != difference.removals.crend(); ++removal)
        m_toolbar->removeItem(removal->offset);
    for (const auto& insertion : difference.insertions)
        m_toolbar->insertItem(insertion.element, insertion.offset);
}

QStringList AccountWindowController::toolbarAllowedItemIdentifiers(Toolbar&)
{
    // The allowed list is the default list without repeats, since flexibleSpace appears twice in
    // the defaults.
    QStringList identifiers = m_defaultToolbarItemIdentifiers;
    identifiers.removeDuplicates();
    return identifiers;
}

QStringList AccountWindowController::toolbarDefaultItemIdentifiers(Toolbar&)
{
    return m_defaultToolbarItemIdentifiers;
}

ToolbarItem* AccountWindowController::toolbarItem(Toolbar&, const QString& identifier, bool)
{
    // The root view's items take precedence over the controller's own. An identifier that neither
    // knows gives null.
    if (const auto* provider = dynamic_cast<const ToolbarProviding*>(rootViewController())) {
        if (ToolbarItem* item = provider->toolbarItems().value(identifier))
            return item;
    }
    return m_toolbarItems.value(identifier);
}
