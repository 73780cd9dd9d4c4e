/*
 * Hands the delegate over before start, because FeedUpdater's start reads it.
 */
#include "Shared/SoftwareUpdate/SoftwareUpdateController.h"

SoftwareUpdateController::SoftwareUpdateController(std::shared_ptr<Updater> updater, UpdaterDelegate* updaterDelegate)
    : m_updater(std::move(updater))
{
    Q_ASSERT(m_updater);
    m_updater->setDelegate(updaterDelegate);
    m_updater->start();
}
