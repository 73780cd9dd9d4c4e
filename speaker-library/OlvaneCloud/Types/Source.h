#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

#include <QMap>
#include <QSet>

#include <optional>
#include <string>

namespace OlvaneCloud::Types {

// One audio source of a room (an input or a streaming service), as the cloud lists
// it in the room's "sources". Its own keys are camel case; the four nested records
// sit under keys that begin with the device's reverse-domain prefix.
struct Source {
    // What is playing; every field optional.
    struct Metadata {
        std::optional<QString> artist{};  // "artist"
        std::optional<QString> album{};   // "album"
        std::optional<QString> title{};   // "title"
        std::optional<double> duration{}; // "duration"

        static Metadata fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        Metadata redacted() const { return *this; }
        QString description() const;
        bool operator==(const Metadata&) const = default;
    };

    // The transport state; every field optional.
    struct TransportControls {
        std::optional<bool> isPlaying{};                 // "playing"
        std::optional<bool> isShuffling{};               // "shuffling"
        std::optional<qint64> repeatMode{};              // "repeatMode"
        std::optional<double> position{};                // "position"
        std::optional<QSet<QString>> supportedControls{}; // "supportedControls", an array

        static TransportControls fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        TransportControls redacted() const { return *this; }
        QString description() const;
        bool operator==(const TransportControls&) const = default;
    };

    // The sign-in state of the source's account.
    struct Auth {
        bool isAuthenticated = false; // "authenticated"
        QString username{};             // "username"

        static Auth fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        Auth redacted() const { return *this; }
        QString description() const;
        bool operator==(const Auth&) const = default;
    };

    // The picture of what is playing.
    struct Artwork {
        QString artworkURL{}; // "artworkUrl", as received

        static Artwork fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        Artwork redacted() const { return *this; }
        QString description() const;
        bool operator==(const Artwork&) const = default;
    };

    // Where one of the source's handles stands in the room; also sent to the speaker.
    struct Position {
        double x = 0;                       // "x"
        double y = 0;                       // "y"
        std::optional<double> rotation{};     // "rotation"
        std::optional<QString> snapToNodra{}; // "snap_to_nodra", a serial number
        std::optional<QString> version{};     // "version"

        static Position fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        Position redacted() const { return *this; }
        QString description() const;
        bool operator==(const Position&) const = default;
    };

    QString id{};                                     // "id", the source's identifier on the speaker
    QString name{};                                   // "name"
    QString displayName{};                            // "displayName"
    QString type{};                                   // "type"
    std::optional<QString> path{};                    // "path"
    bool isActive = false;                          // "active"
    bool isMuted = false;                           // "mute"
    double volume = 0;                              // "volume"
    QString state{};                                  // "state"
    std::optional<QString> mediaType{};               // "mediaType"
    std::optional<QString> mixType{};                 // "mixType"
    std::optional<QString> destination{};             // "destination"
    std::optional<QString> channelLayout{};           // "channelLayout"
    std::optional<Metadata> metadata{};               // prefix + ".AudioSource.Metadata"
    std::optional<TransportControls> transportControls{}; // prefix + ".AudioSource.TransportControl"
    std::optional<Auth> auth{};                       // prefix + ".AudioSource.Auth"
    std::optional<Artwork> artwork{};                 // prefix + ".AudioSource.Artwork"
    std::optional<QMap<QString, Position>> positions{}; // "positions", by handle name

    // The four prefixed keys.
    static const std::string& metadataKey();
    static const std::string& transportControlsKey();
    static const std::string& authKey();
    static const std::string& artworkKey();

    static Source fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    Source redacted() const { return *this; }
    QString description() const;
    bool operator==(const Source&) const = default;
};

size_t qHash(const Source& source, size_t seed = 0);
size_t qHash(const Source::Metadata& metadata, size_t seed = 0);
size_t qHash(const Source::TransportControls& controls, size_t seed = 0);
size_t qHash(const Source::Auth& auth, size_t seed = 0);
size_t qHash(const Source::Artwork& artwork, size_t seed = 0);
size_t qHash(const Source::Position& position, size_t seed = 0);

} // namespace OlvaneCloud::Types
