/*
 * Each report adds a label to m_reports and its value to the list for that kind, both under one
 * mutex, so reports() shows the order across all four kinds while each list keeps the values.
 * Getters return copies taken under the lock. For example, receiving places and then creating a
 * room with the id r1 gives the reports "places" and "room r1".
 */
#include "RecordingContext.h"

namespace TestSupport {

void RecordingContext::didReceive(const OlvaneCloud::Types::Places& places)
{
    std::lock_guard lock(m_mutex);
    m_reports.append(QStringLiteral("places"));
    m_places.append(places);
}

void RecordingContext::didCreate(const OlvaneCloud::Types::Place& place)
{
    std::lock_guard lock(m_mutex);
    // The label carries the new place's placeID, so "place p1" names it.
    m_reports.append(QStringLiteral("place ") + place.placeID);
    m_createdPlaces.append(place);
}

void RecordingContext::didCreate(const OlvaneCloud::Types::Room& room)
{
    std::lock_guard lock(m_mutex);
    m_reports.append(QStringLiteral("room ") + room.roomID);
    m_createdRooms.append(room);
}

void RecordingContext::didReceive(const OlvaneCloud::Types::UserInfo& userInfo)
{
    std::lock_guard lock(m_mutex);
    m_reports.append(QStringLiteral("userInfo"));
    m_userInfos.append(userInfo);
}

QStringList RecordingContext::reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

QList<OlvaneCloud::Types::Places> RecordingContext::places() const
{
    std::lock_guard lock(m_mutex);
    return m_places;
}

QList<OlvaneCloud::Types::UserInfo> RecordingContext::userInfos() const
{
    std::lock_guard lock(m_mutex);
    return m_userInfos;
}

QList<OlvaneCloud::Types::Place> RecordingContext::createdPlaces() const
{
    std::lock_guard lock(m_mutex);
    return m_createdPlaces;
}

QList<OlvaneCloud::Types::Room> RecordingContext::createdRooms() const
{
    std::lock_guard lock(m_mutex);
    return m_createdRooms;
}

} // namespace TestSupport
