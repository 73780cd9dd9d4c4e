#pragma once

#include "Storage/Identifiers.h"

#include <QSet>
#include <QString>

namespace OlvaneCloud::Types {
struct Place;
}

namespace Storage {

// A place of the account as the model keeps it: its name and the identifiers of
// its rooms (the rooms themselves are kept on their own).
class Place {
public:
    using Identifier = PlaceIdentifier;

    // An empty entity, for containers that hand out a value for a missing key.
    Place() = default;
    Place(Identifier identifier, QString name, QSet<RoomIdentifier> roomIdentifiers);
    // Never fails; a room listed twice is one member.
    explicit Place(const OlvaneCloud::Types::Place& cloudPlace);

    const Identifier& identifier() const { return m_identifier; }

    QString name;
    QSet<RoomIdentifier> roomIdentifiers;

    friend bool operator==(const Place&, const Place&) = default;

private:
    Identifier m_identifier;
};

size_t qHash(const Place& place, size_t seed = 0) noexcept;

} // namespace Storage
