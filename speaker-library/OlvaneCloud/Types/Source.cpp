/*
 * Converts a room's audio source record and its nested Metadata, TransportControls, Auth, Artwork
 * and Position records between JSON and typed structs, and gives each one a readable description
 * and a Qt hash. Every record follows the same four-step pattern. fromJSON reads an object by wire
 * key, and toJSON writes the same keys back. description labels fields by member name, and qHash
 * feeds every member to a Hasher. Source's four nested records sit under keys built once from the
 * device prefix; fromJSON and toJSON both fetch them through the key accessors, so reading and
 * writing use one spelling. Adding a member means touching all four functions of its record.
 */
#include "OlvaneCloud/Types/Source.h"

#include "Core/Constants.h"

namespace OlvaneCloud::Types {

namespace {

// Appends a suffix to the device prefix from Constants; within this file only the four key
// accessors below use it.
std::string prefixed(const char* suffix)
{
    return std::string(Constants::devicePrefix) + suffix;
}

} // namespace

const std::string& Source::metadataKey()
{
    // The function-local static is built on the first call, once even under concurrent first
    // calls, and the returned reference stays valid for the rest of the program.
    static const std::string key = prefixed(".AudioSource.Metadata");
    return key;
}

const std::string& Source::transportControlsKey()
{
    // The suffix says TransportControl, singular, while the member and the type use the plural;
    // keep the wire spelling as it stands.
    static const std::string key = prefixed(".AudioSource.TransportControl");
    return key;
}

const std::string& Source::authKey()
{
    static const std::string key = prefixed(".AudioSource.Auth");
    return key;
}

const std::string& Source::artworkKey()
{
    static const std::string key = prefixed(".AudioSource.Artwork");
    return key;
}

// Metadata

Source::Metadata Source::Metadata::fromJSON(const JSON::Reader& reader)
{
    // Every Metadata key is read as optional, so an empty object gives a Metadata with all four
    // fields empty.
    const JSON::ObjectReader object = reader.object();
    // Initializers follow the header's member order: artist, album, title, duration. Swapping two
    // QString lines would fill the wrong fields without any error.
    return Metadata{
        object.optional<QString>("artist"),
        object.optional<QString>("album"),
        object.optional<QString>("title"),
        object.optional<double>("duration"),
    };
}

JSON::Value Source::Metadata::toJSON() const
{
    // Uses the same key names fromJSON reads, each written only through optional.
    return JSON::ObjectWriter()
        .optional("artist", artist)
        .optional("album", album)
        .optional("title", title)
        .optional("duration", duration)
        .take();
}

QString Source::Metadata::description() const
{
    // Labels follow member names while JSON uses wire names; for Metadata both happen to agree,
    // unlike TransportControls.
    return TextForm::Record("Metadata")
        .field("artist", artist)
        .field("album", album)
        .field("title", title)
        .field("duration", duration)
        .text();
}

size_t qHash(const Source::Metadata& metadata, size_t seed)
{
    // Adds every member, the same set the defaulted operator== compares, so equal values hash
    // equally.
    return Hasher(seed)
        .add(metadata.artist)
        .add(metadata.album)
        .add(metadata.title)
        .add(metadata.duration)
        .result();
}

// TransportControls

Source::TransportControls Source::TransportControls::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // repeatMode is read as a plain integer. supportedControls is read into a QSet, so duplicate
    // names in the array collapse and their order is lost.
    return TransportControls{
        object.optional<bool>("playing"),
        object.optional<bool>("shuffling"),
        object.optional<qint64>("repeatMode"),
        object.optional<double>("position"),
        object.optional<QSet<QString>>("supportedControls"),
    };
}

JSON::Value Source::TransportControls::toJSON() const
{
    // Member isPlaying goes out as "playing" and isShuffling as "shuffling", the same wire names
    // fromJSON reads.
    return JSON::ObjectWriter()
        .optional("playing", isPlaying)
        .optional("shuffling", isShuffling)
        .optional("repeatMode", repeatMode)
        .optional("position", position)
        .optional("supportedControls", supportedControls)
        .take();
}

QString Source::TransportControls::description() const
{
    // Labels here are the member names, such as isPlaying, not the wire names.
    return TextForm::Record("TransportControls")
        .field("isPlaying", isPlaying)
        .field("isShuffling", isShuffling)
        .field("repeatMode", repeatMode)
        .field("position", position)
        .field("supportedControls", supportedControls)
        .text();
}

size_t qHash(const Source::TransportControls& controls, size_t seed)
{
    return Hasher(seed)
        .add(controls.isPlaying)
        .add(controls.isShuffling)
        .add(controls.repeatMode)
        .add(controls.position)
        .add(controls.supportedControls)
        .result();
}

// Auth

Source::Auth Source::Auth::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Both Auth keys are required, unlike the all-optional records above; the Auth as a whole is
    // still optional inside Source.
    return Auth{
        object.required<bool>("authenticated"),
        object.required<QString>("username"),
    };
}

JSON::Value Source::Auth::toJSON() const
{
    return JSON::ObjectWriter()
        .required("authenticated", isAuthenticated)
        .required("username", username)
        .take();
}

QString Source::Auth::description() const
{
    return TextForm::Record("Auth")
        .field("isAuthenticated", isAuthenticated)
        .field("username", username)
        .text();
}

size_t qHash(const Source::Auth& auth, size_t seed)
{
    // Hashes username as it is held; redacted() leaves it unchanged as well.
    return Hasher(seed).add(auth.isAuthenticated).add(auth.username).result();
}

// Artwork

Source::Artwork Source::Artwork::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // The wire key is "artworkUrl" while the member is artworkURL; the two spellings differ only
    // in case.
    return Artwork{object.required<QString>("artworkUrl")};
}

JSON::Value Source::Artwork::toJSON() const
{
    return JSON::ObjectWriter().required("artworkUrl", artworkURL).take();
}

QString Source::Artwork::description() const
{
    return TextForm::Record("Artwork").field("artworkURL", artworkURL).text();
}

size_t qHash(const Source::Artwork& artwork, size_t seed)
{
    return Hasher(seed).add(artwork.artworkURL).result();
}

// Position

Source::Position Source::Position::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // x and y are required and the rest are optional. The snap_to_nodra wire key keeps its snake
    // case while the member is snapToNodra.
    return Position{
        object.required<double>("x"),
        object.required<double>("y"),
        object.optional<double>("rotation"),
        object.optional<QString>("snap_to_nodra"),
        object.optional<QString>("version"),
    };
}

JSON::Value Source::Position::toJSON() const
{
    return JSON::ObjectWriter()
        .required("x", x)
        .required("y", y)
        .optional("rotation", rotation)
        .optional("snap_to_nodra", snapToNodra)
        .optional("version", version)
        .take();
}

QString Source::Position::description() const
{
    return TextForm::Record("Position")
        .field("x", x)
        .field("y", y)
        .field("rotation", rotation)
        .field("snapToNodra", snapToNodra)
        .field("version", version)
        .text();
}

size_t qHash(const Source::Position& position, size_t seed)
{
    return Hasher(seed)
        .add(position.x)
        .add(position.y)
        .add(position.rotation)
        .add(position.snapToNodra)
        .add(position.version)
        .result();
}

// Source

Source Source::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Initializers follow the header's member order exactly. The four nested records are found
    // through the key accessors and positions by its literal name, each read as its own type.
    return Source{
        object.required<QString>("id"),
        object.required<QString>("name"),
        object.required<QString>("displayName"),
        object.required<QString>("type"),
        object.optional<QString>("path"),
        object.required<bool>("active"),
        object.required<bool>("mute"),
        object.required<double>("volume"),
        object.required<QString>("state"),
        object.optional<QString>("mediaType"),
        object.optional<QString>("mixType"),
        object.optional<QString>("destination"),
        object.optional<QString>("channelLayout"),
        object.optional<Metadata>(metadataKey()),
        object.optional<TransportControls>(transportControlsKey()),
        object.optional<Auth>(authKey()),
        object.optional<Artwork>(artworkKey()),
        object.optional<QMap<QString, Position>>("positions"),
    };
}

JSON::Value Source::toJSON() const
{
    // Makes the same required or optional choice for each member as fromJSON, including the four
    // prefixed keys, so the two stay symmetric.
    return JSON::ObjectWriter()
        .required("id", id)
        .required("name", name)
        .required("displayName", displayName)
        .required("type", type)
        .optional("path", path)
        .required("active", isActive)
        .required("mute", isMuted)
        .required("volume", volume)
        .required("state", state)
        .optional("mediaType", mediaType)
        .optional("mixType", mixType)
        .optional("destination", destination)
        .optional("channelLayout", channelLayout)
        .optional(metadataKey(), metadata)
        .optional(transportControlsKey(), transportControls)
        .optional(authKey(), auth)
        .optional(artworkKey(), artwork)
        .optional("positions", positions)
        .take();
}

QString Source::description() const
{
    // Lists all eighteen members under their member names, nested records included.
    return TextForm::Record("Source")
        .field("id", id)
        .field("name", name)
        .field("displayName", displayName)
        .field("type", type)
        .field("path", path)
        .field("isActive", isActive)
        .field("isMuted", isMuted)
        .field("volume", volume)
        .field("state", state)
        .field("mediaType", mediaType)
        .field("mixType", mixType)
        .field("destination", destination)
        .field("channelLayout", channelLayout)
        .field("metadata", metadata)
        .field("transportControls", transportControls)
        .field("auth", auth)
        .field("artwork", artwork)
        .field("positions", positions)
        .text();
}

size_t qHash(const Source& source, size_t seed)
{
    // Hashes all eighteen members, the same set the defaulted operator== compares; a new member
    // must be added here too.
    return Hasher(seed)
        .add(source.id)
        .add(source.name)
        .add(source.displayName)
        .add(source.type)
        .add(source.path)
        .add(source.isActive)
        .add(source.isMuted)
        .add(source.volume)
        .add(source.state)
        .add(source.mediaType)
        .add(source.mixType)
        .add(source.destination)
        .add(source.channelLayout)
        .add(source.metadata)
        .add(source.transportControls)
        .add(source.auth)
        .add(source.artwork)
        .add(source.positions)
        .result();
}

} // namespace OlvaneCloud::Types
