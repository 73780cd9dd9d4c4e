/*
 * Ties one user session to the window controllers of its account. make sets the account as the
 * session's delegate, so userSessionDidSignOut removes it from the shared AccountManager list.
 * signOut closes the windows first, then signs the session out and drops the controllers. Windows
 * come from openWindow, ensureWindowController or restoreWindow, and each appends to the same
 * list. removeWindowController refuses to drop the last one.
 */
#include "Shared/Accounts/Account.h"

#include "AccountWindowController.h"
#include "Core/Constants.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/AccountManager.h"
#include "Shared/Windows/WindowMenu.h"
#include "logging/LoggingManager.h"

#include <QStringList>
#include <QWidget>

namespace {

const Logging::Logger& logger()
{
    // Made once, on first use, under the application prefix plus ".Account".
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QLatin1String(Constants::applicationPrefix) + QStringLiteral(".Account"));
    return instance;
}

} // namespace

const QString Account::restorationClassName = QStringLiteral("Account");

QString Account::RestorationError::description() const
{
    switch (m_case) {
    case Case::invalidIdentifier:
        return QStringLiteral("RestorationError.invalidIdentifier");
    case Case::accountMissing:
        return QStringLiteral("RestorationError.accountMissing");
    case Case::internalInconsistency:
        return QStringLiteral("RestorationError.internalInconsistency");
    }
    // Falls back to the type name for a case value outside the enum.
    return typeName();
}

Account::Account(std::shared_ptr<UserSession> userSession)
    : m_identifier(userSession->identifier()), m_userSession(std::move(userSession))
{
}

Account::~Account() = default;

std::shared_ptr<Account> Account::make(std::shared_ptr<UserSession> userSession)
{
    std::shared_ptr<Account> account(new Account(std::move(userSession)));
    // The delegate is set only once the shared_ptr exists, because the session is handed the
    // account as a shared pointer and shared_from_this cannot be used inside the constructor.
    account->m_userSession->setDelegate(account);
    return account;
}

std::shared_ptr<Account> Account::create(const OlvaneCloud::Types::Session& session,
                                         std::optional<UserSessionEnvironment> environment,
                                         const AccountEndpoints& endpoints)
{
    return make(UserSession::create(session, endpoints.userSessionConfiguration(environment)));
}

std::shared_ptr<Account> Account::restore(const Identifier& identifier,
                                          std::optional<UserSessionEnvironment> environment,
                                          const AccountEndpoints& endpoints)
{
    return make(UserSession::restore(identifier, endpoints.userSessionConfiguration(environment)));
}

void Account::appendWindowController(std::shared_ptr<AccountWindowController> controller)
{
    m_windowControllers.append(std::move(controller));
}

void Account::openWindow()
{
    auto controller = AccountWindowController::make(shared_from_this());
    m_windowControllers.append(controller);
    controller->centerWindow();
    controller->showWindow();
}

void Account::ensureWindowController()
{
    // Returns at once when a controller exists, so repeated calls add no second window.
    if (!m_windowControllers.isEmpty())
        return;
    auto controller = AccountWindowController::make(shared_from_this());
    m_windowControllers.append(controller);
    if (QWidget* window = controller->window()) {
        controller->centerWindow();
        WindowMenu::shared().addWindowsItem(window, window->windowTitle());
    }
}

void Account::showWindows()
{
    ensureWindowController();
    // Any visible window ends the call without showing another; the first controller's window is
    // shown only when none is visible.
    for (const auto& controller : std::as_const(m_windowControllers)) {
        if (controller->window() && controller->window()->isVisible())
            return;
    }
    m_windowControllers.first()->showWindow();
}

bool Account::removeWindowController(const AccountWindowController& controller)
{
    // With zero or one controller nothing is removed and false is returned; otherwise true is
    // returned even if the controller was not in the list.
    if (m_windowControllers.size() < 2)
        return false;
    const auto found = std::find_if(m_windowControllers.cbegin(), m_windowControllers.cend(),
                                    [&](const auto& held) { return held.get() == &controller; });
    if (found != m_windowControllers.cend())
        m_windowControllers.erase(found);
    return true;
}

void Account::signOut()
{
    // The local keeps the account alive through the loop in case closing the windows releases its
    // other references.
    const auto self = shared_from_this();
    // A copy: closing changes nothing in the list, but a controller may go while closing.
    const auto controllers = m_windowControllers;
    for (const auto& controller : controllers)
        controller->close();
    m_userSession->signOut();
    m_windowControllers.clear();
}

void Account::userSessionDidSignOut(UserSession&)
{
    const auto self = shared_from_this();
    // After the application's list has ended (quitting) there is no list to leave.
    if (!AccountManager::isSharedMade())
        return;
    AccountManager& manager = AccountManager::shared();
    const auto accounts = manager.accounts();
    // The account is found by pointer identity; if it is already absent, nothing is removed.
    const auto index = accounts.indexOf(self);
    if (index >= 0)
        manager.removeAt(index);
}

QWidget* Account::restoreWindow(const QString& identifier)
{
    // For example, "abc/main" splits into two components and looks up account "abc", while "abc"
    // or "a/b/c" throws invalidIdentifier.
    const QStringList components = identifier.split(u'/');
    if (components.size() != 2)
        throw RestorationError(RestorationError::Case::invalidIdentifier);
    AccountManager& manager = AccountManager::shared();
    const auto account = manager.account(Identifier(components[0]));
    if (!account) {
        QStringList known;
        for (const auto& each : manager.accounts())
            known.append(QStringLiteral("\"%1\"").arg(each->identifier().rawValue()));
        // The log lists every known account identifier in quotes, such as ["a", "b"].
        NLOG_ERROR(logger(), QStringLiteral("Couldn't find %1 in [%2]").arg(identifier, known.join(QStringLiteral(", "))));
        throw RestorationError(RestorationError::Case::accountMissing);
    }
    auto controller = AccountWindowController::make(account);
    account->m_windowControllers.append(controller);
    QWidget* window = controller->window();
    if (!window)
        throw RestorationError(RestorationError::Case::internalInconsistency);
    controller->setWindowIdentifier(identifier);
    return window;
}

void Account::restoreWindowWithIdentifier(const QString& identifier, const WindowRestoration::Completion& completion)
{
    try {
        // Errors derived from std::exception, RestorationError among them, reach the completion as
        // an exception pointer with a null window; the completion runs before this function
        // returns.
        completion(restoreWindow(identifier), nullptr);
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), QStringLiteral("Error restoring window: ") + Core::describe(error));
        completion(nullptr, std::current_exception());
    }
}
