/*
 * Tests the Source record for a room's audio sources: its key table, the four nested records under
 * keys built from Constants::devicePrefix, and its map of named positions. fullSource and source()
 * describe the same source and must be changed together. The tests show that a broken nested
 * record fails the whole source and that an empty nested object counts as present. They also show
 * that supportedControls acts as a set, and that the order of positions and controls affects
 * neither equality nor hash.
 */
#include "OlvaneCloud/Types/Source.h"

#include "Core/Constants.h"

#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace OlvaneCloud::Types;
using RecordChecks::json;
using Kind = JSON::DecodingError::Kind;

// Compile-time checks that Source and each nested record meet the OlvaneCloudType concept.
static_assert(OlvaneCloudType<Source>);
static_assert(OlvaneCloudType<Source::Metadata>);
static_assert(OlvaneCloudType<Source::TransportControls>);
static_assert(OlvaneCloudType<Source::Auth>);
static_assert(OlvaneCloudType<Source::Artwork>);
static_assert(OlvaneCloudType<Source::Position>);

namespace {

// JSON with every member present: 18 keys, the 8 required and 10 optional ones listed in the key
// table.
const char* fullSource = R"({
    "id": "spotify", "name": "spotify", "displayName": "Spotify", "type": "streaming",
    "path": "/srv/spotify", "active": true, "mute": false, "volume": 0.35, "state": "playing",
    "mediaType": "music", "mixType": "stereo", "destination": "room", "channelLayout": "7.1.4",
    "com.olvane.nodra.AudioSource.Metadata": {"artist": "Nina Simone", "album": "Pastel Blues",
        "title": "Sinnerman", "duration": 622.5},
    "com.olvane.nodra.AudioSource.TransportControl": {"playing": true, "shuffling": false,
        "repeatMode": 2, "position": 31.25, "supportedControls": ["next", "pause", "play"]},
    "com.olvane.nodra.AudioSource.Auth": {"authenticated": true, "username": "nina"},
    "com.olvane.nodra.AudioSource.Artwork": {"artworkUrl": "https://img.example.com/a.jpg"},
    "positions": {"0": {"x": 0.5, "y": 0.25, "rotation": 15, "snap_to_nodra": "NDR-0001", "version": "3"},
                  "L": {"x": -1, "y": 2}}})";

// Matches fullSource. supportedControls is a QSet, so its order here has no effect. Position "L"
// leaves its three optional members empty.
Source source()
{
    return Source{
        QStringLiteral("spotify"), QStringLiteral("spotify"), QStringLiteral("Spotify"),
        QStringLiteral("streaming"), QStringLiteral("/srv/spotify"), true, false, 0.35,
        QStringLiteral("playing"), QStringLiteral("music"), QStringLiteral("stereo"),
        QStringLiteral("room"), QStringLiteral("7.1.4"),
        Source::Metadata{QStringLiteral("Nina Simone"), QStringLiteral("Pastel Blues"),
                         QStringLiteral("Sinnerman"), 622.5},
        Source::TransportControls{true, false, 2, 31.25,
                                  QSet<QString>{QStringLiteral("next"), QStringLiteral("play"),
                                                QStringLiteral("pause")}},
        Source::Auth{true, QStringLiteral("nina")},
        Source::Artwork{QStringLiteral("https://img.example.com/a.jpg")},
        QMap<QString, Source::Position>{
            {QStringLiteral("0"), Source::Position{0.5, 0.25, 15.0, QStringLiteral("NDR-0001"), QStringLiteral("3")}},
            {QStringLiteral("L"), Source::Position{-1.0, 2.0, {}, {}, {}}}},
    };
}

JSON::Value fullJSON()
{
    return json(fullSource);
}

} // namespace

// Metadata and transport controls have only optional members, while auth and artwork have only
// required ones.
TEST(SourceRecord, KeyTables)
{
    RecordChecks::checkKeyTable(
        source(), fullJSON(),
        {"id", "name", "displayName", "type", "active", "mute", "volume", "state"},
        {"path", "mediaType", "mixType", "destination", "channelLayout",
         "com.olvane.nodra.AudioSource.Metadata", "com.olvane.nodra.AudioSource.TransportControl",
         "com.olvane.nodra.AudioSource.Auth", "com.olvane.nodra.AudioSource.Artwork", "positions"});
    const JSON::Value full = fullJSON();
    RecordChecks::checkKeyTable(*source().metadata, full["com.olvane.nodra.AudioSource.Metadata"], {},
                                {"artist", "album", "title", "duration"});
    RecordChecks::checkKeyTable(*source().transportControls,
                                full["com.olvane.nodra.AudioSource.TransportControl"], {},
                                {"playing", "shuffling", "repeatMode", "position", "supportedControls"});
    RecordChecks::checkKeyTable(*source().auth, full["com.olvane.nodra.AudioSource.Auth"],
                                {"authenticated", "username"}, {});
    RecordChecks::checkKeyTable(*source().artwork, full["com.olvane.nodra.AudioSource.Artwork"],
                                {"artworkUrl"}, {});
    // Position "0" holds every member, so it serves as the full record for the position key table.
    RecordChecks::checkKeyTable(source().positions->value(QStringLiteral("0")), full["positions"]["0"],
                                {"x", "y"}, {"rotation", "snap_to_nodra", "version"});
}

// Nested keys are the device prefix plus a fixed suffix.
TEST(SourceRecord, PrefixedKeysComeFromTheDevicePrefix)
{
    EXPECT_EQ(Source::metadataKey(), std::string(Constants::devicePrefix) + ".AudioSource.Metadata");
    EXPECT_EQ(Source::transportControlsKey(), std::string(Constants::devicePrefix) + ".AudioSource.TransportControl");
    EXPECT_EQ(Source::authKey(), std::string(Constants::devicePrefix) + ".AudioSource.Auth");
    EXPECT_EQ(Source::artworkKey(), std::string(Constants::devicePrefix) + ".AudioSource.Artwork");

    // Under bare suffixes, or lower-case "metadata", the members are unknown and ignored, so all
    // four parts read as absent.
    JSON::Value plainKeys = fullJSON();
    for (const char* suffix : {"Metadata", "TransportControl", "Auth", "Artwork"}) {
        const std::string prefixed = std::string("com.olvane.nodra.AudioSource.") + suffix;
        plainKeys[suffix] = plainKeys[prefixed];
        plainKeys.erase(prefixed);
    }
    plainKeys["metadata"] = plainKeys["Metadata"];
    const Source decoded = JSON::decode<Source>(plainKeys);
    EXPECT_FALSE(decoded.metadata || decoded.transportControls || decoded.auth || decoded.artwork);
}

// Unlike a room's optional parts, a damaged nested record fails the whole source. The path starts
// at the top-level key.
TEST(SourceRecord, NestedRecordsAreStrict)
{
    struct Row {
        const char* path; // member to replace, "key" or "key/member"
        JSON::Value value;
        Kind kind;
    };
    // A fraction in an integer member is dataCorrupted, while a wrong JSON type is typeMismatch.
    const std::vector<Row> rows = {
        {"com.olvane.nodra.AudioSource.Metadata/duration", "622", Kind::typeMismatch},
        {"com.olvane.nodra.AudioSource.TransportControl/repeatMode", 2.5, Kind::dataCorrupted},
        {"com.olvane.nodra.AudioSource.TransportControl/repeatMode", "2", Kind::typeMismatch},
        {"com.olvane.nodra.AudioSource.TransportControl/supportedControls", json("[1]"), Kind::typeMismatch},
        {"com.olvane.nodra.AudioSource.Auth", json(R"({"authenticated": true})"), Kind::keyNotFound},
        {"com.olvane.nodra.AudioSource.Artwork", json("{}"), Kind::keyNotFound},
        {"com.olvane.nodra.AudioSource.Artwork", json("[]"), Kind::typeMismatch},
        {"positions", json(R"([{"x": 1, "y": 2}])"), Kind::typeMismatch},
        {"positions", json(R"({"L": {"x": 1}})"), Kind::keyNotFound},
        {"volume", "0.5", Kind::typeMismatch},
    };
    for (const Row& row : rows) {
        const std::string path = row.path;
        SCOPED_TRACE(path);
        JSON::Value damaged = fullJSON();
        // A slash splits the path into a top-level key and a member inside it. With no slash,
        // substr(0, npos) gives the whole path for the path check.
        const auto slash = path.find('/');
        if (slash == std::string::npos)
            damaged[path] = row.value;
        else
            damaged[path.substr(0, slash)][path.substr(slash + 1)] = row.value;
        const auto error = RecordChecks::failureOf<Source>(damaged);
        ASSERT_TRUE(error);
        EXPECT_EQ(JSON::DecodingError::kindName(error->kind()), JSON::DecodingError::kindName(row.kind));
        EXPECT_EQ(error->codingPath().first().stringValue, QString::fromStdString(path.substr(0, slash)));
    }
}

// An empty transport-controls object reads as present with every field absent, and writes back as
// {}. An explicit null channelLayout reads as absent and is left out.
TEST(SourceRecord, PresentButEmptyAndRepeatedValues)
{
    JSON::Value value = fullJSON();
    value["com.olvane.nodra.AudioSource.TransportControl"] = json("{}");
    value["com.olvane.nodra.AudioSource.Artwork"] = json(R"({"artworkUrl": ""})");
    value["channelLayout"] = nullptr;
    value["positions"] = json(R"({"Z": {"x": 1, "y": 2}})");
    const Source decoded = JSON::decode<Source>(value);
    EXPECT_EQ(decoded.transportControls, Source::TransportControls{});
    EXPECT_EQ(decoded.artwork->artworkURL, QString());
    EXPECT_FALSE(decoded.channelLayout);
    EXPECT_TRUE(decoded.positions->contains(QStringLiteral("Z")));
    const JSON::Value written = JSON::encodeValue(decoded);
    EXPECT_EQ(written["com.olvane.nodra.AudioSource.TransportControl"], json("{}"));
    EXPECT_FALSE(written.contains("channelLayout"));

    // The repeated "next" collapses in the set, so the source still equals source().
    JSON::Value repeated = fullJSON();
    repeated["com.olvane.nodra.AudioSource.TransportControl"]["supportedControls"] =
        json(R"(["next", "play", "next", "pause"])");
    EXPECT_EQ(JSON::decode<Source>(repeated), source());
}

// The positions map and the controls set compare and hash by content, so reordering either one
// changes nothing.
TEST(SourceRecord, OrderOfPositionsAndControlsPlaysNoPart)
{
    JSON::Value reordered = fullJSON();
    reordered["com.olvane.nodra.AudioSource.TransportControl"]["supportedControls"] =
        json(R"(["pause", "next", "play"])");
    reordered["positions"] = json(R"({"L": {"y": 2, "x": -1},
        "0": {"version": "3", "snap_to_nodra": "NDR-0001", "rotation": 15, "y": 0.25, "x": 0.5}})");
    const Source decoded = JSON::decode<Source>(reordered);
    EXPECT_EQ(decoded, source());
    EXPECT_EQ(qHash(decoded), qHash(source()));
    // redacted() leaves a source unchanged.
    EXPECT_EQ(source().redacted(), source());
}

// The description lists set members sorted, "a" before "b", and prints absent members as nil.
TEST(SourceRecord, TextForm)
{
    Source minimal{QStringLiteral("usb"), QStringLiteral("usb"), QStringLiteral("USB"),
                   QStringLiteral("usbhost"), {}, false, true, 1.0, QStringLiteral("idle")};
    minimal.positions = QMap<QString, Source::Position>{{QStringLiteral("C"), {1.0, 0.5}}};
    minimal.transportControls = Source::TransportControls{{}, {}, 1, {}, QSet<QString>{QStringLiteral("b"), QStringLiteral("a")}};
    EXPECT_EQ(minimal.description(),
              QStringLiteral(R"(Source(id: "usb", name: "usb", displayName: "USB", type: "usbhost", path: nil, )"
                             R"(isActive: false, isMuted: true, volume: 1.0, state: "idle", mediaType: nil, )"
                             R"(mixType: nil, destination: nil, channelLayout: nil, metadata: nil, )"
                             R"(transportControls: TransportControls(isPlaying: nil, isShuffling: nil, repeatMode: 1, )"
                             R"(position: nil, supportedControls: ["a", "b"]), auth: nil, artwork: nil, )"
                             R"(positions: ["C": Position(x: 1.0, y: 0.5, rotation: nil, snapToNodra: nil, version: nil)]))"));
}
