#pragma once

#include <functional>
#include <memory>

class Updater;
class VersionComparing;

// The questions an updater asks the application.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // Whether to ask the user before checking for updates automatically.
    virtual bool updaterShouldPromptForPermissionToCheckForUpdates(Updater& updater) = 0;
    // The ordering of version texts to use.
    virtual std::shared_ptr<const VersionComparing> versionComparatorForUpdater(Updater& updater) = 0;
    // Whether the application takes over installing an update when it quits, given the
    // operation that installs at once. True means the application runs it itself.
    virtual bool updaterWillInstallUpdateOnQuit(Updater& updater, std::function<void()> immediateInstallation) = 0;
};
