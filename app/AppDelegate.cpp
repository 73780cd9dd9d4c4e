/*
 * Wires the application together at start-up and answers its menu commands and the updater's
 * questions. The constructor orders its steps: settings are checked before they are read, logging
 * exists before any logger writes, and the root view type, endpoints and restoration class are
 * registered before launch restores windows. launch then restores the saved windows and either
 * shows every stored account's windows or runs a modal sign-in. The destructor lets go of the
 * preferences, the window controllers and the shared account manager in that order, then takes its
 * actions back out of the application menu.
 */
#include "AppDelegate.h"

#include "AccountWindowController.h"
#include "Core/Constants.h"
#include "CoreAudio/AudioDeviceManager.h"
#include "CoreAudio/ChannelLayoutMonitor.h"
#include "Core/Error.h"
#include "Core/PrivateSettings.h"
#include "RootViewController.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Shared/Accounts/AccountManager.h"
#include "Shared/PhoneNumberLibrary.h"
#include "Shared/Preferences/PreferencesWindowController.h"
#include "Shared/SoftwareUpdate/FeedUpdater.h"
#include "Shared/Windows/MainMenu.h"
#include "Shared/Windows/WindowRestoration.h"
#include "SignInWindow/SignInViewController.h"
#include "logging/LogLevelManager.h"
#include "logging/LoggingManager.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QStringLiteral(".OlvaneStudio.AppDelegate"));
    return instance;
}

QList<LoggingManager::Destination> logDestinations()
{
    // Console logging is always on. An app.log in the first cache location is added only when such
    // a location exists, with 1'048'576 and 5 passed as that file destination's limits.
    QList<LoggingManager::Destination> destinations{LoggingManager::Destination::console()};
    const QStringList caches = QStandardPaths::standardLocations(QStandardPaths::CacheLocation);
    if (!caches.isEmpty()) {
        const QUrl file = QUrl::fromLocalFile(QDir(caches.first()).filePath(QStringLiteral("app.log")));
        destinations.append(LoggingManager::Destination::file(file, 1'048'576, 5));
    }
    return destinations;
}

Logging::Level defaultLogLevel()
{
    const QVariant stored = QSettings().value(QStringLiteral("defaultLogLevel"));
    // Only a stored string that names a known level is used. A missing key, a value of another
    // type or an unknown name falls back to debug.
    if (stored.typeId() == QMetaType::QString) {
        if (const auto level = Logging::levelFromName(stored.toString()))
            return *level;
    }
    return Logging::Level::debug;
}

} // namespace

AppDelegate::AppDelegate(AppDependencies dependencies) : m_dependencies(std::move(dependencies))
{
    // Before anything reads the settings: a pipe in place of their file would block
    // the first read for good. What was wrong is logged once logging is up.
    const std::optional<QString> settingsProblem = Core::PrivateSettings::checkFile();
    // Sign-in and the account windows format phone numbers: the library's set-up
    // runs beside the application's own rather than before its first window.
    AuthUI::PhoneNumberLibrary::prepareInBackground();
    m_versionComparator = std::make_shared<VersionComparator>();
    // Logging comes before anything that logs, the monitor included: loggers made
    // before it never write to the file.
    LoggingManager::bootstrap(logDestinations());
    if (settingsProblem)
        NLOG_ERROR(logger(), *settingsProblem);
    LogLevelManager::shared().setFallbackLogLevel(defaultLogLevel());
    // An injected audio device manager takes the place of the shared one.
    m_channelLayoutMonitor = std::make_unique<ChannelLayoutMonitor>(
        m_dependencies.audioDeviceManager ? *m_dependencies.audioDeviceManager : AudioDeviceManager::shared());
    // Registered before launch, so restored and new account windows both get RootViewController
    // rather than the default root.
    AccountWindowController::setRootViewControllerType<RootViewController>();
    AccountManager::setSharedEndpoints(m_dependencies.endpoints);
    // Registered here so that restoreWindows, which runs later in launch, can rebuild saved
    // account windows through Account::restoreWindowWithIdentifier.
    WindowRestoration::shared().registerRestorationClass(Account::restorationClassName,
                                                         &Account::restoreWindowWithIdentifier);

    m_checkForUpdatesAction = new QAction(QStringLiteral("Check for Updates…"), this);
    m_checkForUpdatesAction->setMenuRole(QAction::ApplicationSpecificRole);
    connect(m_checkForUpdatesAction, &QAction::triggered, this, &AppDelegate::checkForUpdates);
    m_signOutAction = new QAction(QStringLiteral("Sign Out of All Accounts"), this);
    connect(m_signOutAction, &QAction::triggered, this, &AppDelegate::signOut);
    m_preferencesAction = new QAction(QStringLiteral("Preferences…"), this);
    m_preferencesAction->setMenuRole(QAction::PreferencesRole);
    m_preferencesAction->setShortcut(QKeySequence::Preferences);
    connect(m_preferencesAction, &QAction::triggered, this, &AppDelegate::showPreferences);
    MainMenu::shared().addApplicationAction(m_checkForUpdatesAction);
    MainMenu::shared().addApplicationAction(m_preferencesAction);
    MainMenu::shared().addApplicationAction(m_signOutAction);

    // An updater injected by a test replaces the feed updater; the controller is given this
    // delegate alongside it.
    auto updater = m_dependencies.updater ? m_dependencies.updater : std::make_shared<FeedUpdater>();
    m_softwareUpdateController = std::make_unique<SoftwareUpdateController>(std::move(updater), this);
}

AppDelegate::~AppDelegate()
{
    // Its Accounts pane holds the accounts: it goes first.
    m_preferencesWindowController.reset();
    // The accounts' windows hold their accounts and the accounts their windows'
    // controllers: let both go, keeping every window's saved state.
    if (AccountManager::isSharedMade()) {
        for (const auto& account : AccountManager::shared().accounts())
            account->releaseWindowControllers();
        // Runs only when the shared manager was made, so quitting early does not create a manager
        // just to tear it down.
        AccountManager::discardShared();
    }
    MainMenu::shared().removeApplicationAction(m_checkForUpdatesAction);
    MainMenu::shared().removeApplicationAction(m_signOutAction);
    MainMenu::shared().removeApplicationAction(m_preferencesAction);
}

void AppDelegate::launch()
{
    // Restoration runs first, so the accounts it restores are already in the manager when
    // applicationDidFinishLaunching reads the account list.
    WindowRestoration::shared().restoreWindows();
    applicationDidFinishLaunching();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_softwareUpdateController)
        m_softwareUpdateController->updater().checkForUpdatesInBackground();
    const auto accounts = AccountManager::shared().accounts();
    // With no accounts, the modal sign-in runs and no windows are shown here.
    if (accounts.isEmpty()) {
        runSignInFlow();
        return;
    }
    for (const auto& account : accounts)
        account->showWindows();
}

void AppDelegate::runSignInFlow()
{
    AuthUI::SignInViewController window(AuthUI::AuthOptions{UserSessionEnvironment::production, false},
                                        m_dependencies.endpoints.signInTransport());
    std::optional<AuthUI::SignInViewController::Result> result;
    // The callback stores the outcome. If runModal returns without calling it, result stays empty
    // and is turned into an internal inconsistency error below.
    window.runModal([&](AuthUI::SignInViewController::Result outcome) { result = std::move(outcome); });
    // A failed result, a missing one or any exception from creating the account is logged and ends
    // the application.
    try {
        if (!result)
            throw AuthUI::SignInViewController::Error(AuthUI::SignInViewController::Error::Case::internalInconsistency);
        const auto signIn = result->value();
        auto account = Account::create(signIn.session, signIn.environment, m_dependencies.endpoints);
        AccountManager::shared().append(account);
        account->openWindow();
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), Core::describe(error));
        terminate();
    }
}

void AppDelegate::signOut()
{
    // Iterates over a copy of the list taken first, so accounts signing out during the loop do not
    // disturb it.
    const auto accounts = AccountManager::shared().accounts();
    for (const auto& account : accounts)
        account->signOut();
}

void AppDelegate::checkForUpdates()
{
    if (m_softwareUpdateController)
        m_softwareUpdateController->checkForUpdates();
}

void AppDelegate::showPreferences()
{
    // Made on first use and kept, so later calls show the same window.
    if (!m_preferencesWindowController)
        m_preferencesWindowController = std::make_unique<PreferencesWindowController>();
    m_preferencesWindowController->showWindow();
}

void AppDelegate::terminate()
{
    // A test can inject its own terminate. Otherwise quit is queued, so it runs once control
    // returns to the event loop rather than inside the current call.
    if (m_dependencies.terminate)
        m_dependencies.terminate();
    else
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool AppDelegate::updaterShouldPromptForPermissionToCheckForUpdates(Updater&)
{
    // False, so the updater never asks the user for permission before checking.
    return false;
}

std::shared_ptr<const VersionComparing> AppDelegate::versionComparatorForUpdater(Updater&)
{
    // Hands the updater the comparator made in the constructor, shared through the same pointer.
    return m_versionComparator;
}

bool AppDelegate::updaterWillInstallUpdateOnQuit(Updater&, std::function<void()>)
{
    // The operation is neither kept nor run: nothing is ever installed from here.
    return false;
}
