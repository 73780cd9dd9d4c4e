#pragma once

#include "Shared/SoftwareUpdate/Updater.h"

#include <memory>

class UpdaterDelegate;

// The standard updater controller: owns the updater, makes the delegate its delegate,
// starts it and forwards the user's check.
class SoftwareUpdateController {
public:
    // The delegate must outlive the controller.
    SoftwareUpdateController(std::shared_ptr<Updater> updater, UpdaterDelegate* updaterDelegate);

    Updater& updater() const { return *m_updater; }
    // The user asked for a check.
    void checkForUpdates() { m_updater->checkForUpdates(); }

private:
    std::shared_ptr<Updater> m_updater;
};
