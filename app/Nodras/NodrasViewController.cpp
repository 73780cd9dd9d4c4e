#include "Nodras/NodrasViewController.h"

#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Storage/AccountStorage.h"

#include <QPointer>

NodrasViewController::NodrasViewController(std::shared_ptr<Account> account, Storage::Room::Identifier roomIdentifier,
                                           QWidget* parent)
    : ContentViewController(parent), m_account(std::move(account)), m_roomIdentifier(std::move(roomIdentifier))
{
    const auto& session = m_account->userSession();
    const QPointer<NodrasViewController> self(this);
    m_subscriptions.insert(session->accountStorage()->rooms()->publisher(m_roomIdentifier).sink(
        [self](const std::optional<Storage::Room>& room) {
            if (self)
                self->setRoom(room);
        }));
    m_subscriptions.insert(session->roomSessions()->session(m_roomIdentifier)->isConnectedPublisher().sink(
        [self](const bool& isConnected) {
            if (self)
                self->m_isConnected.set(isConnected);
        }));
}

void NodrasViewController::setRoom(const std::optional<Storage::Room>& room)
{
    if (room == m_room)
        return;
    m_room = room;
    m_fullTitle.set(room ? room->name + QStringLiteral(" \u2013 Nodras") : QStringLiteral("Nodras"));
}
