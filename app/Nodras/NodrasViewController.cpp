#include "Nodras/NodrasViewController.h"

#include "EmptyContentViewController.h"
#include "Nodras/NodraSettingsViewController.h"
#include "Nodras/RoomMapViewController.h"
#include "Nodras/SettingsContentHostingViewController.h"
#include "Sources/SourcesViewController.h"

#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Storage/AccountStorage.h"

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
    m_splitView->setStretchFactor(0, 1);
    m_splitView->setStretchFactor(1, 0);
    m_splitView->setChildrenCollapsible(false);
    m_sidebarViewController->setMinimumWidth(minimumSidebarWidth);
    m_sidebarViewController->setMaximumWidth(maximumSidebarWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitView);
    m_sidebarViewController->setSourceViewController(m_sourceViewController);

    const auto& session = m_account->userSession();
    const QPointer<NodrasViewController> self(this);
    m_roomNameSubscription = session->accountStorage()->rooms()->publisher(m_roomIdentifier).sink(
        [self](const std::optional<Storage::Room>& room) {
            if (self)
                self->setRoom(room);
        });
    m_isConnectedSubscription = session->roomSessions()->session(m_roomIdentifier)->isConnectedPublisher().sink(
        [self](const bool& isConnected) {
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

void NodrasViewController::setRoom(const std::optional<Storage::Room>& room)
{
    if (room == m_room)
        return;
    m_room = room;
    m_fullTitle.set(room ? room->name + QStringLiteral(" \u2013 Nodras") : QStringLiteral("Nodras"));
}

void NodrasViewController::setSelectedNodraIdentifier(const std::optional<Storage::Nodra::SerialNumber>& identifier)
{
    m_selectedNodraIdentifier = identifier;
    // A new pane on every value, also for the speaker already shown.
    ContentViewController* pane = nullptr;
    if (identifier) {
        auto* settings = new NodraSettingsViewController(*identifier);
        settings->setAccount(m_account);
        pane = settings;
    } else {
        auto* placeholder = new EmptyContentViewController;
        placeholder->placeholderLabel()->setText(tr("Select a Nodra"));
        pane = placeholder;
    }
    ContentViewController* previous = m_sidebarViewController->contentViewController();
    m_sidebarViewController->setContentViewController(pane);
    if (previous)
        previous->deleteLater();
}
