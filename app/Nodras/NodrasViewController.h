#pragma once

#include "ContentViewController.h"
#include "Core/Published.h"
#include "Core/Subscription.h"
#include "SourceTitlePublishing.h"
#include "Storage/Room.h"

#include <QString>

#include <memory>
#include <optional>

class Account;

// The content of one room in an account window: keeps the room's title and whether
// the room's primary speaker is connected, which the toolbar's connection indicator
// follows. Made in code for an account and a room.
class NodrasViewController : public ContentViewController, public SourceTitlePublishing {
    Q_OBJECT
public:
    NodrasViewController(std::shared_ptr<Account> account, Storage::Room::Identifier roomIdentifier,
                         QWidget* parent = nullptr);

    const std::shared_ptr<Account>& account() const { return m_account; }
    const Storage::Room::Identifier& roomIdentifier() const { return m_roomIdentifier; }

    // Empty until the room's record arrives; then the room's name followed by
    // " – Nodras"; "Nodras" once the record has gone.
    QString fullTitle() const { return m_fullTitle.value(); }
    bool isConnected() const { return m_isConnected.value(); }

    // SourceTitlePublishing
    Core::Publisher<QString> fullTitlePublisher() const override { return m_fullTitle.publisher(); }
    Core::Publisher<bool> isConnectedPublisher() const override { return m_isConnected.publisher(); }

private:
    void setRoom(const std::optional<Storage::Room>& room);

    std::shared_ptr<Account> m_account;
    Storage::Room::Identifier m_roomIdentifier;
    Core::Published<QString> m_fullTitle;
    Core::Published<bool> m_isConnected{false};
    std::optional<Storage::Room> m_room;
    Core::SubscriptionSet m_subscriptions;
};
