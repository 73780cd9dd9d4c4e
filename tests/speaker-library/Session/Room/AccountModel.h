#pragma once

// An account model that a test edits room by room and speaker by speaker; every
// publish() hands the model whole new lists of rooms and speakers, as a cloud
// place tree would.

#include "Storage/AccountStorage.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace RoomTest {

using Role = Storage::Nodra::Role;

class AccountModel {
public:
    AccountModel();

    const std::shared_ptr<Storage::AccountStorage>& storage() const { return m_storage; }

    void setRoom(const QString& roomID, const QStringList& members);
    void removeRoom(const QString& roomID);
    void setSpeaker(const QString& serialNumber, Role role, bool isOnline,
                    std::optional<QString> ipAddress = std::nullopt);
    void removeSpeaker(const QString& serialNumber);
    // Hands the current lists to the model, which publishes them.
    void publish();

private:
    std::shared_ptr<Storage::AccountStorage> m_storage;
    QHash<Storage::Room::Identifier, Storage::Room> m_rooms;
    QHash<Storage::Nodra::SerialNumber, Storage::Nodra> m_nodras;
};

// Runs what the main loop has queued, and what that queues in turn.
void settle();

} // namespace RoomTest
