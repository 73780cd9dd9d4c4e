#pragma once

// Small cloud records and stored entities for tests of the account model and its
// backings: only the fields that identify and link them are set.

#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/UserInfo.h"
#include "Storage/Nodra.h"
#include "Storage/Place.h"
#include "Storage/Room.h"
#include "Storage/SourceInstance.h"

#include <QList>
#include <QString>

namespace TestSupport {

OlvaneCloud::Types::Nodra cloudNodra(const QString& serialNumber, const QString& roomID = {});
OlvaneCloud::Types::Source cloudSource(const QString& id, double volume = 0.5);
OlvaneCloud::Types::Room cloudRoom(const QString& roomID, const QString& placeID,
                                   const QList<OlvaneCloud::Types::Nodra>& nodras = {},
                                   const QList<OlvaneCloud::Types::Source>& sources = {});
OlvaneCloud::Types::Place cloudPlace(const QString& placeID, const QList<OlvaneCloud::Types::Room>& rooms = {});
OlvaneCloud::Types::UserInfo userInfo(const QString& olvaneID, const QString& firstName = QStringLiteral("Ada"));

// A tree of one place "p1" with room "r1" (speaker "S1", sources "usb" and
// "spotify") and one unassigned speaker "S9".
OlvaneCloud::Types::Places smallTree();

Storage::Place storedPlace(const QString& placeID, const QStringList& roomIDs = {});
Storage::Room storedRoom(const QString& roomID, const QString& placeID = QStringLiteral("p1"));
Storage::Nodra storedNodra(const QString& serialNumber);
Storage::SourceInstance storedSource(const QString& roomID, const QString& sourceID, double volume = 0.5);
Storage::SourceInstanceIdentifier sourceKey(const QString& roomID, const QString& sourceID);

} // namespace TestSupport
