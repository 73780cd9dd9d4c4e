/*
 * Builds one room's content: a horizontal splitter with the map on the left and a sidebar on the
 * right, whose lower pane follows the map's selection. The map's title and connection state are
 * copied into this controller's own published values. Each selection delivery replaces the sidebar
 * pane and schedules the old pane for deletion.
 */
#include "Nodras/NodrasViewController.h"

#include "EmptyContentViewController.h"
#include "Nodras/NodraSettingsViewController.h"
#include "Nodras/RoomMapViewController.h"
#include "Nodras/SettingsContentHostingViewController.h"
#include "Sources/SourcesViewController.h"

#include "Shared/Accounts/Account.h"

#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

NodrasViewController::NodrasViewController(std::shared_ptr<Account> account, Storage::Room::Identifier roomIdentifier,
                                           QWidget* parent)
    : ContentViewController(parent),
      m_account(std::move(account)),
      m_roomIdentifier(std::move(roomIdentifier)),
      m_splitView(new QSplitter(Qt::Horizontal, this)),
      m_roomMapViewController(new RoomMapViewController(m_account, m_roomIdentifier)),
      m_sidebarViewController(new SettingsContentHostingViewController),
      m_sourceViewController(new SourcesViewController(m_account, m_roomIdentifier))
{
    m_splitView->addWidget(m_roomMapViewController);
    m_splitView->addWidget(m_sidebarViewController);
    // Only the map takes extra width when the window grows; the sidebar stays between its minimum
    // and maximum widths.
    m_splitView->setStretchFactor(0, 1);
    m_splitView->setStretchFactor(1, 0);
    // Without this, dragging the handle could collapse the sidebar below its minimum width.
    m_splitView->setChildrenCollapsible(false);
    m_sidebarViewController->setMinimumWidth(minimumSidebarWidth);
    m_sidebarViewController->setMaximumWidth(maximumSidebarWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitView);
    m_sidebarViewController->setSourceViewController(m_sourceViewController);

    // The map follows the room's record and session already; its title and
    // connection state are the content's.
    const QPointer<NodrasViewController> self(this);
    // Each sink checks the guarded pointer, so a delivery that arrives after this controller is
    // destroyed does nothing.
    m_roomNameSubscription = m_roomMapViewController->fullTitlePublisher().sink([self](const QString& title) {
        if (self)
            self->m_fullTitle.set(title);
    });
    m_isConnectedSubscription = m_roomMapViewController->isConnectedPublisher().sink([self](const bool& isConnected) {
        if (self)
            self->m_isConnected.set(isConnected);
    });
    m_selectedNodraSubscription = m_roomMapViewController->selectedNodraIdentifierPublisher().sink(
        [self](const std::optional<Storage::Nodra::SerialNumber>& identifier) {
            if (self)
                self->setSelectedNodraIdentifier(identifier);
        });
}

NodrasViewController::~NodrasViewController() = default;

SourcesViewController* NodrasViewController::sourceViewController() const
{
    return m_sourceViewController;
}

void NodrasViewController::setSelectedNodraIdentifier(const std::optional<Storage::Nodra::SerialNumber>& identifier)
{
    // Stored before the pane is built, even when it equals the current value.
    m_selectedNodraIdentifier = identifier;
    // A new pane on every value, also for the speaker already shown.
    ContentViewController* pane = nullptr;
    if (identifier) {
        // Example: selecting speaker X builds a settings pane for X and hands it the account, from
        // which that pane follows X's record and session.
        auto* settings = new NodraSettingsViewController(*identifier);
        settings->setAccount(m_account);
        pane = settings;
    } else {
        auto* placeholder = new EmptyContentViewController;
        placeholder->placeholderLabel()->setText(tr("Select a Nodra"));
        pane = placeholder;
    }
    // Fetched before the swap so the old pane can be released afterwards; deleteLater leaves its
    // destruction to the event loop, and on the first selection there may be no pane at all.
    ContentViewController* previous = m_sidebarViewController->contentViewController();
    m_sidebarViewController->setContentViewController(pane);
    if (previous)
        previous->deleteLater();
}
