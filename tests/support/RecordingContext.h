#pragma once

// A backing context that records every report, for tests of a backing alone.
// Reports: "places", "place <id>", "room <id>", "userInfo". Thread-safe.

#include "Storage/StorageBackingContext.h"

#include <QList>
#include <QStringList>

#include <mutex>

namespace TestSupport {

class RecordingContext : public StorageBackingContext {
public:
    void didReceive(const OlvaneCloud::Types::Places& places) override;
    void didCreate(const OlvaneCloud::Types::Place& place) override;
    void didCreate(const OlvaneCloud::Types::Room& room) override;
    void didReceive(const OlvaneCloud::Types::UserInfo& userInfo) override;

    QStringList reports() const;
    QList<OlvaneCloud::Types::Places> places() const;
    QList<OlvaneCloud::Types::UserInfo> userInfos() const;
    QList<OlvaneCloud::Types::Place> createdPlaces() const;
    QList<OlvaneCloud::Types::Room> createdRooms() const;

private:
    mutable std::mutex m_mutex;
    QStringList m_reports;
    QList<OlvaneCloud::Types::Places> m_places;
    QList<OlvaneCloud::Types::UserInfo> m_userInfos;
    QList<OlvaneCloud::Types::Place> m_createdPlaces;
    QList<OlvaneCloud::Types::Room> m_createdRooms;
};

} // namespace TestSupport
