#pragma once

#include "ContentViewController.h"
#include "Core/Published.h"
#include "Core/Subscription.h"
#include "SourceTitlePublishing.h"
#include "Storage/Nodra.h"
#include "Storage/Room.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class Account;
class QSplitter;
class RoomMapViewController;
class SettingsContentHostingViewController;
class SourcesViewController;

// The content of one room in an account window: the room's map beside a sidebar
// with the room's audio sources above the settings of the speaker selected on the
// map (or a placeholder). Keeps the room's title and whether the room's primary
// speaker is connected, which the toolbar's connection indicator follows. Made in
// code for an account and a room.
class NodrasViewController : public ContentViewController, public SourceTitlePublishing {
    Q_OBJECT
public:
    static constexpr int minimumSidebarWidth = 266;
    static constexpr int maximumSidebarWidth = 300;

    NodrasViewController(std::shared_ptr<Account> account, Storage::Room::Identifier roomIdentifier,
                         QWidget* parent = nullptr);
    ~NodrasViewController() override;

    const std::shared_ptr<Account>& account() const { return m_account; }
    const Storage::Room::Identifier& roomIdentifier() const { return m_roomIdentifier; }

    // Empty until the room's record arrives; then the room's name followed by
    // " – Nodras"; "Nodras" once the record has gone.
    QString fullTitle() const { return m_fullTitle.value(); }
    bool isConnected() const { return m_isConnected.value(); }
    const std::optional<Storage::Nodra::SerialNumber>& selectedNodraIdentifier() const
    {
        return m_selectedNodraIdentifier;
    }

    // SourceTitlePublishing
    Core::Publisher<QString> fullTitlePublisher() const override { return m_fullTitle.publisher(); }
    Core::Publisher<bool> isConnectedPublisher() const override { return m_isConnected.publisher(); }

    RoomMapViewController* roomMapViewController() const { return m_roomMapViewController; }
    SettingsContentHostingViewController* sidebarViewController() const { return m_sidebarViewController; }
    SourcesViewController* sourceViewController() const;
    QSplitter* splitView() const { return m_splitView; }

private:
    void setSelectedNodraIdentifier(const std::optional<Storage::Nodra::SerialNumber>& identifier);

    std::shared_ptr<Account> m_account;
    Storage::Room::Identifier m_roomIdentifier;
    Core::Published<QString> m_fullTitle;
    Core::Subscription m_roomNameSubscription;
    Core::Published<bool> m_isConnected{false};
    Core::Subscription m_isConnectedSubscription;
    std::optional<Storage::Nodra::SerialNumber> m_selectedNodraIdentifier;
    Core::Subscription m_selectedNodraSubscription;
    QSplitter* m_splitView;
    RoomMapViewController* m_roomMapViewController;
    SettingsContentHostingViewController* m_sidebarViewController;
    QPointer<SourcesViewController> m_sourceViewController;
};
