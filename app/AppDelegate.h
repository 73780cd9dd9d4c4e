#pragma once

#include "Shared/Accounts/AccountEndpoints.h"
#include "Shared/SoftwareUpdate/SoftwareUpdateController.h"
#include "Shared/SoftwareUpdate/UpdaterDelegate.h"
#include "Shared/SoftwareUpdate/VersionComparator.h"

#include <QObject>

#include <functional>
#include <memory>

class AudioDeviceManager;
class ChannelLayoutMonitor;
class PreferencesWindowController;
class QAction;

// What the application's object graph takes from outside: everything a test replaces.
// The application passes the defaults; there is no configuration file and no option.
struct AppDependencies {
    // Where the accounts' connections and files go.
    AccountEndpoints endpoints;
    // The updater (the feed updater over the network when null).
    std::shared_ptr<Updater> updater;
    // Ends the application (QCoreApplication::quit when empty).
    std::function<void()> terminate;
    // The computer's audio devices (AudioDeviceManager::shared() when null); must
    // outlive the delegate.
    AudioDeviceManager* audioDeviceManager = nullptr;
};

// The application delegate: checks the settings file before anything reads it,
// prepares logging, then the channel-layout monitor of the speaker's USB audio
// device, the software-update hook and the account windows' root type while it is
// made; at launch restores the windows of the earlier run, starts a background
// update check and opens the stored accounts' windows, or runs the sign-in until the
// first account exists. It answers signing out of every account, the user's update
// check and the updater's questions. Lives for the whole run; main thread only.
class AppDelegate : public QObject, public UpdaterDelegate {
    Q_OBJECT
public:
    explicit AppDelegate(AppDependencies dependencies = {});
    // Lets every account and window go without signing anyone out or forgetting the
    // windows: what quitting leaves is what the next launch restores.
    ~AppDelegate() override;

    SoftwareUpdateController* softwareUpdateController() const { return m_softwareUpdateController.get(); }
    const std::shared_ptr<VersionComparator>& versionComparator() const { return m_versionComparator; }
    ChannelLayoutMonitor* channelLayoutMonitor() const { return m_channelLayoutMonitor.get(); }

    // The whole launch: the saved windows come back first (restoring the stored
    // accounts on the way), then applicationDidFinishLaunching().
    void launch();
    void applicationDidFinishLaunching();
    // The modal sign-in of a launch without accounts; a failed or abandoned one ends
    // the application.
    void runSignInFlow();
    void applicationWillTerminate() {}
    bool applicationSupportsSecureRestorableState() const { return true; }

    // Signs out every account: closes its windows, then its user session.
    void signOut();
    // The user's update check.
    void checkForUpdates();
    // Shows the preferences window, made the first time.
    void showPreferences();
    PreferencesWindowController* preferencesWindowController() const { return m_preferencesWindowController.get(); }

    // The application menu's actions.
    QAction* signOutAction() const { return m_signOutAction; }
    QAction* checkForUpdatesAction() const { return m_checkForUpdatesAction; }
    QAction* preferencesAction() const { return m_preferencesAction; }

    // UpdaterDelegate
    bool updaterShouldPromptForPermissionToCheckForUpdates(Updater& updater) override;
    std::shared_ptr<const VersionComparing> versionComparatorForUpdater(Updater& updater) override;
    bool updaterWillInstallUpdateOnQuit(Updater& updater, std::function<void()> immediateInstallation) override;

private:
    void terminate();

    std::unique_ptr<SoftwareUpdateController> m_softwareUpdateController;
    std::shared_ptr<VersionComparator> m_versionComparator;
    std::unique_ptr<ChannelLayoutMonitor> m_channelLayoutMonitor;
    AppDependencies m_dependencies;
    QAction* m_checkForUpdatesAction = nullptr;
    QAction* m_signOutAction = nullptr;
    QAction* m_preferencesAction = nullptr;
    std::unique_ptr<PreferencesWindowController> m_preferencesWindowController;
};
