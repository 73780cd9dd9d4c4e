/*
 * Builds the model's source instance from given values or from the cloud's source as one room
 * lists it. Each optional part of the cloud record passes through its own helper: a missing part
 * gets its default. A value that cannot be represented is replaced or dropped, such as an unknown
 * repeat mode, an empty or malformed artwork address, or an unknown handle key. The identity pairs
 * the room's identifier with the cloud's source id. Hashing covers every member that equality
 * compares.
 */
#include "Storage/SourceInstance.h"

#include "OlvaneCloud/Types/Source.h"
#include "ValueTypes/Hasher.h"

#include <utility>

namespace Storage {

// Used only when the cloud leaves the layout out. A layout that is sent, even as an empty text, is
// kept as it is.
const QString SourceInstance::defaultChannelLayout = QStringLiteral("1 2 3 4 5 6 7 8 9 10");

// Each value is moved into its member. The identifier is set last because it is declared last.
SourceInstance::SourceInstance(Identifier identifier, QString name, QString displayName, SourceType type, State state,
                               bool isActive, double volume, bool isMuted, QString channelLayout, Metadata metadata,
                               TransportControl transportControl, std::optional<Artwork> artwork,
                               std::optional<Auth> auth, Positions positions)
    : name(std::move(name))
    , displayName(std::move(displayName))
    , type(std::move(type))
    , state(std::move(state))
    , isActive(isActive)
    , volume(volume)
    , isMuted(isMuted)
    , channelLayout(std::move(channelLayout))
    , metadata(std::move(metadata))
    , transportControl(std::move(transportControl))
    , artwork(std::move(artwork))
    , auth(std::move(auth))
    , positions(std::move(positions))
    , m_identifier(std::move(identifier))
{
}

namespace {

using CloudSource = OlvaneCloud::Types::Source;

SourceInstance::Metadata metadataFrom(const std::optional<CloudSource::Metadata>& cloud)
{
    // Missing metadata leaves all four parts unknown. Present metadata is copied part by part, so
    // any part may still be absent.
    if (!cloud)
        return {};
    return {cloud->artist, cloud->album, cloud->title, cloud->duration};
}

SourceInstance::TransportControl transportControlFrom(const std::optional<CloudSource::TransportControls>& cloud)
{
    using TransportControl = SourceInstance::TransportControl;
    // Starts from a default control and overrides only what the cloud sent. A missing playing or
    // shuffling flag becomes false, and a missing position becomes 0.
    TransportControl transportControl;
    if (!cloud)
        return transportControl;
    transportControl.isPlaying = cloud->isPlaying.value_or(false);
    transportControl.isShuffling = cloud->isShuffling.value_or(false);
    transportControl.position = cloud->position.value_or(0);
    // An absent repeat mode leaves the default untouched. A text that repeatModeFromRawValue does
    // not recognise becomes disabled.
    if (cloud->repeatMode)
        transportControl.repeatMode =
            TransportControl::repeatModeFromRawValue(*cloud->repeatMode).value_or(TransportControl::RepeatMode::disabled);
    if (cloud->supportedControls) {
        transportControl.supportedControls.reserve(cloud->supportedControls->size());
        // Each control text is wrapped as it came, whether or not it names a known control.
        for (const QString& control : *cloud->supportedControls)
            transportControl.supportedControls.insert(TransportControl::Control(control));
    }
    return transportControl;
}

std::optional<SourceInstance::Artwork> artworkFrom(const std::optional<CloudSource::Artwork>& cloud)
{
    // An empty address counts the same as no artwork.
    if (!cloud || cloud->artworkURL.isEmpty())
        return std::nullopt;
    // Strict mode rejects an address containing characters a URL does not allow instead of
    // correcting it. Such an address yields no artwork.
    const QUrl url(cloud->artworkURL, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return SourceInstance::Artwork{url};
}

std::optional<SourceInstance::Auth> authFrom(const std::optional<CloudSource::Auth>& cloud)
{
    if (!cloud)
        return std::nullopt;
    return SourceInstance::Auth{cloud->isAuthenticated, cloud->username};
}

SourceInstance::Positions positionsFrom(const std::optional<QMap<QString, CloudSource::Position>>& cloud)
{
    using Position = SourceInstance::Position;
    SourceInstance::Positions positions;
    if (!cloud)
        return positions;
    for (auto it = cloud->cbegin(); it != cloud->cend(); ++it) {
        // Only the keys "0", "L", "C" and "R" are kept. For example, "l" or "LL" is skipped.
        const auto key = Position::key(it.key());
        if (!key)
            continue;
        const CloudSource::Position& cloudPosition = it.value();
        std::optional<NodraSerialNumber> snapToNodra;
        // An empty snap target counts as none, so the handle snaps to no speaker. A missing
        // rotation becomes 0, and a missing version becomes an empty text.
        if (cloudPosition.snapToNodra && !cloudPosition.snapToNodra->isEmpty())
            snapToNodra = NodraSerialNumber(*cloudPosition.snapToNodra);
        // A handle named twice in the received object has already been settled by
        // the JSON reader (the last member wins); should two entries ever name
        // one key here, the later one replaces the earlier.
        positions.insert(*key, Position{cloudPosition.x, cloudPosition.y, cloudPosition.rotation.value_or(0),
                                        std::move(snapToNodra), cloudPosition.version.value_or(QString())});
    }
    return positions;
}

} // namespace

// The body is empty because every member, the identity included, comes from the initialiser list.
SourceInstance::SourceInstance(const OlvaneCloud::Types::Source& cloudSource, RoomIdentifier roomIdentifier)
    : name(cloudSource.name)
    , displayName(cloudSource.displayName)
    , type(cloudSource.type)
    , state(cloudSource.state)
    , isActive(cloudSource.isActive)
    , volume(cloudSource.volume)
    , isMuted(cloudSource.isMuted)
    , channelLayout(cloudSource.channelLayout.value_or(defaultChannelLayout))
    , metadata(metadataFrom(cloudSource.metadata))
    , transportControl(transportControlFrom(cloudSource.transportControls))
    , artwork(artworkFrom(cloudSource.artwork))
    , auth(authFrom(cloudSource.auth))
    , positions(positionsFrom(cloudSource.positions))
    , m_identifier{std::move(roomIdentifier), SourceIdentifier(cloudSource.id)}
{
}

size_t qHash(const SourceInstance& sourceInstance, size_t seed) noexcept
{
    // The positions are hashed first with their own qHash, and the result is added to the hasher
    // as a plain value.
    const size_t positionsHash = qHash(sourceInstance.positions);
    return Hasher(seed)
        .add(sourceInstance.identifier())
        .add(sourceInstance.name)
        .add(sourceInstance.displayName)
        .add(sourceInstance.type)
        .add(sourceInstance.state)
        .add(sourceInstance.isActive)
        .add(sourceInstance.volume)
        .add(sourceInstance.isMuted)
        .add(sourceInstance.channelLayout)
        .add(sourceInstance.metadata)
        .add(sourceInstance.transportControl)
        .add(sourceInstance.artwork)
        .add(sourceInstance.auth)
        .add(positionsHash)
        .result();
}

} // namespace Storage
