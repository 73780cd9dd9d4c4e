// The application delegate: what it sets up, the launch with and without stored
// accounts, signing every account out and the updater's questions.

#include "AppDelegate.h"
#include "AccountWindowController.h"
#include "Core/PrivateSettings.h"
#include "CoreAudio/AudioDeviceManager.h"
#include "CoreAudio/ChannelLayoutMonitor.h"
#include "CoreAudio/InMemoryAudioHardware.h"
#include "RootViewController.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "Shared/Preferences/AccountPreferencesViewController.h"
#include "Shared/Preferences/PreferencesWindowController.h"
#include "Shared/Windows/MainMenu.h"
#include "Shared/Windows/WindowRestoration.h"
#include "SignInWindow/SignInViewController.h"
#include "logging/LogLevelManager.h"

#include "../AccountTestHarness.h"
#include "LogCapture.h"
#include "PipeWatchdog.h"
#include "QtPrinters.h"
#include "ScopedSettingsFolder.h"
#include "ScopedUmask.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace AppTests;

namespace {

// Drives the application delegate through its lifecycle with in-memory audio hardware, an account
// harness and an updater that records its calls. The tests check the launch with and without
// accounts, window restoration, the default log level, pipes at the settings files, sign-out,
// speaker channel labels, the preferences window and the answers to the updater. The fixture makes
// a delegate only when a test calls makeDelegate, and it passes in a terminate callback that
// counts calls instead of ending the process. launch queues a zero-delay check for a sign-in
// window before launching. Teardown destroys the delegate, lets queued events run and restores the
// fallback log level the fixture saved.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// Each override appends a fixed word to events, so tests compare the exact order of calls: start,
// background for a background check, and user for a check the user asked for.
class RecordingUpdater : public Updater {
public:
    void start() override { events.append(QStringLiteral("start")); }
    void checkForUpdatesInBackground() override { events.append(QStringLiteral("background")); }
    void checkForUpdates() override { events.append(QStringLiteral("user")); }
    QStringList events;
};

// Returns the first top-level widget that casts to a sign-in controller and reports it is running,
// so a finished sign-in window is skipped; null means no sign-in is up.
AuthUI::SignInViewController* signInWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<AuthUI::SignInViewController*>(widget); window && window->isRunning())
            return window;
    }
    return nullptr;
}

class AppDelegateTest : public testing::Test {
protected:
    AppDelegateTest() : savedLevel(LogLevelManager::shared().fallbackLogLevel()) {}
    // The delegate is reset before settle so that work it queues while being destroyed runs inside
    // this test. The log level is restored last because making a delegate changes it, as the
    // default-level test shows.
    ~AppDelegateTest() override
    {
        delegate.reset();
        settle();
        LogLevelManager::shared().setFallbackLogLevel(savedLevel);
    }

    // Each call replaces any delegate held before. terminate only counts, so tests can check how
    // often the application would have ended without quitting the test process.
    void makeDelegate()
    {
        AppDependencies dependencies;
        dependencies.endpoints = harness.endpoints;
        dependencies.updater = updater;
        dependencies.terminate = [this] { ++terminations; };
        dependencies.audioDeviceManager = &devices;
        delegate = std::make_unique<AppDelegate>(std::move(dependencies));
    }
    // Launches; a sign-in window that shows up is abandoned and recorded.
    void launch()
    {
        // The timer can fire only once the event loop runs. The tests expect it to run before
        // launch returns; if no sign-in window is running by then, it does nothing and signInShown
        // stays false.
        QTimer::singleShot(0, [this] {
            if (auto* window = signInWindow()) {
                signInShown = true;
                window->cancel();
            }
        });
        delegate->launch();
    }
    // Gathers the window of every controller of every account the shared manager holds, so a count
    // of two means two windows across all accounts, not two per account.
    QList<QWidget*> accountWindows() const
    {
        QList<QWidget*> windows;
        for (const auto& account : AccountManager::shared().accounts()) {
            for (const auto& controller : account->windowControllers())
                windows.append(controller->window());
        }
        return windows;
    }

    Logging::Level savedLevel;
    // Order matters here: devices is built from hardware, so hardware must be declared first.
    // Members are destroyed in reverse order, after the destructor body has already reset the
    // delegate.
    std::shared_ptr<CoreAudio::InMemoryAudioHardware> hardware = std::make_shared<CoreAudio::InMemoryAudioHardware>();
    AudioDeviceManager devices{hardware};
    AccountHarness harness;
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
    std::unique_ptr<AppDelegate> delegate;
    int terminations = 0;
    bool signInShown = false;
};

TEST_F(AppDelegateTest, AFirstLaunchRunsTheSignInAndAbandoningItEndsTheApplication)
{
    makeDelegate();
    // The updater is started while the delegate is made, before any launch; the background check
    // comes only with the launch.
    EXPECT_EQ(updater->events, QStringList{QStringLiteral("start")});
    launch();
    EXPECT_TRUE(signInShown);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(updater->events, (QStringList{QStringLiteral("start"), QStringLiteral("background")}));
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    EXPECT_TRUE(accountWindows().isEmpty());
}

TEST_F(AppDelegateTest, ALaunchWhoseAccountsAllFailedIsAFirstLaunch)
{
    harness.storeAccounts({QStringLiteral("session-1")});
    // Deleting the account's folder leaves its identifier stored but unloadable. The test expects
    // that to count as having no accounts, so the sign-in runs and cancelling it ends the
    // application once.
    QDir(harness.accountDirectory(QStringLiteral("session-1"))).removeRecursively();
    makeDelegate();
    launch();
    EXPECT_TRUE(signInShown);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, StoredAccountsEachGetACentredWindow)
{
    harness.storeAccounts({QStringLiteral("session-1"), QStringLiteral("session-2")});
    makeDelegate();
    launch();
    EXPECT_FALSE(signInShown);
    const auto windows = accountWindows();
    ASSERT_EQ(windows.size(), 2);
    // Compared with the centre of the primary screen's free area. For example, an offset of 3 by 6
    // pixels gives a manhattan length of 9, which passes the limit of 10.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    for (QWidget* window : windows) {
        EXPECT_TRUE(window->isVisible());
        // Within what window decorations may shift.
        EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 10);
        EXPECT_TRUE(qobject_cast<RootViewController*>(window->findChild<RootViewController*>()));
    }
}

TEST_F(AppDelegateTest, SavedWindowsComeBackWithoutFurtherOnes)
{
    harness.storeAccounts({QStringLiteral("session-1")});
    QString identifier;
    {
        makeDelegate();
        launch();
        // A second window is opened for the one account, so quitting should save two restoration
        // entries. The first controller's identifier is kept so the test can show that the same
        // window comes back first, not a new one.
        const auto controller = AccountManager::shared().accounts().first()->windowControllers().first();
        controller->newAccountWindow();
        identifier = controller->windowIdentifier();
        delegate.reset(); // quits
        settle();
    }
    // One saved entry per window. The second launch must show exactly these two windows and open
    // no fresh centred window on top of them.
    EXPECT_EQ(WindowRestoration::savedEntries().size(), 2);

    makeDelegate();
    launch();
    const auto windows = accountWindows();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(AccountManager::shared().accounts().first()->windowControllers().first()->windowIdentifier(), identifier);
    for (QWidget* window : windows)
        EXPECT_TRUE(window->isVisible());
}

TEST_F(AppDelegateTest, TheDefaultLevelIsOneOfTheSevenNamesOrDebug)
{
    struct Case {
        std::optional<QString> stored;
        Logging::Level level;
    };
    // Only exact lower-case names select a level. A missing key, a different case such as Info,
    // and an unknown name such as verbose all give debug.
    const Case cases[] = {
        {std::nullopt, Logging::Level::debug},
        {QStringLiteral("info"), Logging::Level::info},
        {QStringLiteral("critical"), Logging::Level::critical},
        {QStringLiteral("Info"), Logging::Level::debug},
        {QStringLiteral("verbose"), Logging::Level::debug},
    };
    for (const auto& row : cases) {
        QSettings settings;
        if (row.stored)
            settings.setValue(QStringLiteral("defaultLogLevel"), *row.stored);
        else
            settings.remove(QStringLiteral("defaultLogLevel"));
        // Setting trace before each row makes a row fail if making the delegate left the level
        // untouched.
        LogLevelManager::shared().setFallbackLogLevel(Logging::Level::trace);
        makeDelegate();
        EXPECT_EQ(LogLevelManager::shared().fallbackLogLevel(), row.level) << row.stored.value_or(QString()).toStdString();
        delegate.reset();
    }
}

// The delegate reads the settings while it is made: a pipe at the application's file
// or at the organization's, which every QSettings() reads too, neither blocks it nor is
// read or replaced; the log says what is wrong, and the run keeps its settings.
TEST_F(AppDelegateTest, APipeAtTheSettingsFileIsLoggedAndTheRunKeepsItsSettings)
{
    const bool organizationFiles[] = {false, true};
    int run = 0;
    // Three umasks times two pipe locations give six runs. The application name and the temporary
    // folder are fresh in each run, so no run sees another run's file or pipe.
    for (const mode_t mask : {mode_t(022), mode_t(0), mode_t(0277)}) {
        for (const bool organizationFile : organizationFiles) {
            SCOPED_TRACE(testing::Message() << (organizationFile ? "the organization's file" : "the application's file")
                                            << ", umask 0" << std::oct << mask);
            QCoreApplication::setApplicationName(QStringLiteral("app-delegate-pipe-%1").arg(++run));
            TestSupport::TempDir root;
            const QString folder = root.filePath(QStringLiteral("config"));
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/com.olvane")));
            const TestSupport::ScopedSettingsFolder settingsFolder(folder);
            const QString file =
                organizationFile ? folder + QStringLiteral("/com.olvane.ini") : QSettings().fileName();
            // A FIFO takes the place of the settings file. Opening it to read would block until a
            // writer appears; the watchdog made below reports whether that happened.
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            // The listing is taken before the delegate runs, so afterwards the test can show that
            // nothing was created next to the pipe or swapped in for it.
            const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            TestSupport::LogCapture log(QStringLiteral("com.olvane.OlvaneStudio.AppDelegate"));
            const TestSupport::PipeWatchdog watchdog(file);
            {
                const TestSupport::ScopedUmask umask(mask);
                makeDelegate();
                // Written and read back in the same run, to show that settings still work in
                // memory while the file on disk is a pipe.
                Core::PrivateSettings().setValue(QStringLiteral("defaultLogLevel"), QStringLiteral("info"));
                EXPECT_EQ(QSettings().value(QStringLiteral("defaultLogLevel")).toString(), QStringLiteral("info"));
                delegate.reset();
                settle();
            }
            EXPECT_FALSE(watchdog.released()) << "blocked on the pipe";
            QList<TestSupport::LogEntry> reports;
            for (const auto& entry : log.entries()) {
                if (entry.message.contains(file))
                    reports.append(entry);
            }
            // Exactly one log entry names the pipe's path, and it must be at error level.
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(reports.first().level, Logging::Level::error);
            struct stat status {};
            ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &status), 0);
            EXPECT_TRUE(S_ISFIFO(status.st_mode));
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
            // The application's subfolder stays empty when the pipe is the organization's file,
            // and holds only the pipe when the pipe is the application's own file.
            const QStringList applicationFiles = organizationFile ? QStringList() : QStringList{QFileInfo(file).fileName()};
            EXPECT_EQ(QDir(folder + QStringLiteral("/com.olvane")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      applicationFiles);
        }
    }
}

TEST_F(AppDelegateTest, SigningOutEveryAccountClosesAllTheirWindows)
{
    harness.storeAccounts({QStringLiteral("session-1"), QStringLiteral("session-2"), QStringLiteral("session-3")});
    makeDelegate();
    launch();
    const auto windows = accountWindows();
    ASSERT_EQ(windows.size(), 3);
    // A QPointer becomes null if sign-out deletes its window, so the check below never touches a
    // destroyed widget.
    QList<QPointer<QWidget>> watched(windows.cbegin(), windows.cend());

    delegate->signOutAction()->trigger();
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    EXPECT_TRUE(AccountIdentifierList::load().isEmpty());
    // The list of identifiers is empty, yet its size key is still in the settings. So the list is
    // saved as empty rather than removed, and signing out does not end the application.
    EXPECT_TRUE(QSettings().contains(AccountIdentifierList::key() + QStringLiteral("/size")));
    for (const auto& window : watched)
        EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_EQ(terminations, 0);
}

TEST_F(AppDelegateTest, TheSpeakersAudioDeviceGetsItsLabelsWhileTheDelegateIsMade)
{
    using namespace CoreAudio;
    ChannelLayout unlabelled;
    unlabelled.channelDescriptions = {{kAudioChannelLabel_Unknown, 0, {0, 0, 0}},
                                      {kAudioChannelLabel_Unknown, 0, {0, 0, 0}}};
    // The device carries the monitor's name and two unknown labels. The test waits until the
    // device manager lists it, then expects making the delegate alone to write left and right into
    // the device's preferred layout.
    const AudioObjectID device = hardware->addDevice(ChannelLayoutMonitor::nodraDeviceName, unlabelled);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return devices.devices.value().size() == 1; }));
    makeDelegate();
    ASSERT_TRUE(delegate->channelLayoutMonitor());
    const auto labels = AudioObject(device, hardware)
                            .getPropertyData<ChannelLayout>(preferredLayoutPropertyAddress)
                            .channelDescriptions;
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].mChannelLabel, kAudioChannelLabel_Left);
    EXPECT_EQ(labels[1].mChannelLabel, kAudioChannelLabel_Right);
}

TEST_F(AppDelegateTest, TheApplicationMenuOpensOnePreferencesWindow)
{
    harness.storeAccounts({QStringLiteral("session-1")});
    makeDelegate();
    launch();
    EXPECT_TRUE(MainMenu::shared().applicationActions().contains(delegate->preferencesAction()));
    EXPECT_FALSE(delegate->preferencesWindowController());
    // The first trigger creates a controller whose selected pane lists the same accounts as the
    // manager. Closing the window and triggering again reuses that controller and shows it again.
    delegate->preferencesAction()->trigger();
    PreferencesWindowController* preferences = delegate->preferencesWindowController();
    ASSERT_TRUE(preferences);
    EXPECT_TRUE(preferences->window()->isVisible());
    auto* accounts = qobject_cast<AccountPreferencesViewController*>(preferences->selectedPreferencePane());
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->accounts(), AccountManager::shared().accounts());

    preferences->window()->close();
    delegate->preferencesAction()->trigger();
    EXPECT_EQ(delegate->preferencesWindowController(), preferences);
    EXPECT_TRUE(preferences->window()->isVisible());
}

TEST_F(AppDelegateTest, AnswersTheUpdatersQuestions)
{
    makeDelegate();
    // The delegate declines to ask for update permission, hands back its own comparator and
    // returns false for installing on quit without calling the install callback. The menu's check
    // action reaches the updater as a user check.
    EXPECT_FALSE(delegate->updaterShouldPromptForPermissionToCheckForUpdates(*updater));
    EXPECT_EQ(delegate->versionComparatorForUpdater(*updater), delegate->versionComparator());
    bool installed = false;
    EXPECT_FALSE(delegate->updaterWillInstallUpdateOnQuit(*updater, [&] { installed = true; }));
    EXPECT_FALSE(installed);
    delegate->checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater->events.last(), QStringLiteral("user"));
    EXPECT_TRUE(delegate->applicationSupportsSecureRestorableState());
}

} // namespace
