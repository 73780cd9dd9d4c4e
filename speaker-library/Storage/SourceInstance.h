#pragma once

#include "Storage/Identifiers.h"
#include "Storage/SourceInstance/Artwork.h"
#include "Storage/SourceInstance/Auth.h"
#include "Storage/SourceInstance/Metadata.h"
#include "Storage/SourceInstance/Position.h"
#include "Storage/SourceInstance/Positions.h"
#include "Storage/SourceInstance/SourceType.h"
#include "Storage/SourceInstance/State.h"
#include "Storage/SourceInstance/TransportControl.h"
#include "Storage/SourceInstanceIdentifier.h"

#include <QHash>
#include <QString>

#include <optional>

namespace OlvaneCloud::Types {
struct Source;
}

namespace Storage {

// One audio source as it exists in one room, as the account model keeps it.
// Its identity is fixed; everything else may change on a copy (optimistic edits).
class SourceInstance {
public:
    using Identifier = SourceInstanceIdentifier;
    using SourceIdentifier = Storage::SourceIdentifier;
    using SourceType = SourceInstanceTypes::SourceType;
    using State = SourceInstanceTypes::State;
    using Metadata = SourceInstanceTypes::Metadata;
    using TransportControl = SourceInstanceTypes::TransportControl;
    using Artwork = SourceInstanceTypes::Artwork;
    using Auth = SourceInstanceTypes::Auth;
    using Position = SourceInstanceTypes::Position;
    using Positions = SourceInstanceTypes::Positions;

    // What a source without a layout of its own plays on: channels 1 to 10.
    static const QString defaultChannelLayout;

    // An empty entity, for containers that hand out a value for a missing key.
    SourceInstance() = default;
    SourceInstance(Identifier identifier, QString name, QString displayName, SourceType type, State state,
                   bool isActive, double volume, bool isMuted, QString channelLayout, Metadata metadata,
                   TransportControl transportControl, std::optional<Artwork> artwork, std::optional<Auth> auth,
                   Positions positions);

    // The source S as the room identified by roomIdentifier lists it. Never fails:
    // what the cloud left out gets its default, what cannot be represented is left out.
    SourceInstance(const OlvaneCloud::Types::Source& cloudSource, RoomIdentifier roomIdentifier);

    const Identifier& identifier() const { return m_identifier; }

    QString name;
    QString displayName;
    SourceType type;
    State state;
    bool isActive = false;
    double volume = 0;
    bool isMuted = false;
    QString channelLayout;
    Metadata metadata;
    TransportControl transportControl;
    std::optional<Artwork> artwork;
    std::optional<Auth> auth;
    Positions positions;

    friend bool operator==(const SourceInstance&, const SourceInstance&) = default;

private:
    Identifier m_identifier;
};

size_t qHash(const SourceInstance& sourceInstance, size_t seed = 0) noexcept;

} // namespace Storage
