/*
 * Tests decoding and encoding of the place tree: Places holds Place records and unassigned
 * speakers, each Place holds Room records, and each Room holds Nodra speakers and Source records.
 * A broken required member of a room or place fails the whole decode. A damaged optional room part
 * reads as absent with no log message. A source that cannot be decoded is skipped with one trace
 * message on the types logger. Input comes from the places.json fixture and from a generated large
 * tree, and log capture is installed once for the whole run.
 */
#include "OlvaneCloud/Types/Places.h"

#include "LogCapture.h"
#include "PlaceTreeGenerator.h"
#include "RecordChecks.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace OlvaneCloud::Types;
using RecordChecks::json;
using Kind = JSON::DecodingError::Kind;

// Compile-time checks that each record type in the tree meets the OlvaneCloudType concept.
static_assert(OlvaneCloudType<Places>);
static_assert(OlvaneCloudType<Place>);
static_assert(OlvaneCloudType<Room>);
static_assert(OlvaneCloudType<Room::Position>);
static_assert(OlvaneCloudType<Room::ReferenceCircle>);
static_assert(OlvaneCloudType<Room::ListenerPosition>);
static_assert(OlvaneCloudType<Room::ToneControl>);

namespace {

// The records' logger is made on first use; capture must be in place before that.
class CaptureEnvironment : public testing::Environment {
    // gtest calls this once before any test runs, so later LogCapture objects in this file can see
    // the records' logger.
    void SetUp() override { TestSupport::LogCapture::install(); }
};
// Adding the environment during static initialization is what makes gtest call SetUp. gtest owns
// the object, and the returned pointer is kept only so the call runs.
[[maybe_unused]] const auto* const captureEnvironment =
    testing::AddGlobalTestEnvironment(new CaptureEnvironment);

// Label passed to LogCapture to select the record types' logger.
const QString typesLabel = QStringLiteral("com.olvane.NodraTower.OlvaneCloudTypes");

// Reads and parses places.json from the fixture directory. A missing file throws, and gtest
// reports that as a failure of the calling test.
JSON::Value fixture()
{
    QFile file(TestSupport::fixturePath(QStringLiteral("places.json")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("places.json fixture missing");
    return JSON::parse(file.readAll());
}

// Smallest room that decodes: every required member present and no optional part. Its encoding
// must equal this JSON exactly.
const char* minimalRoom = R"({"room_id": "r", "place_id": "p", "name": "Den",
    "position": {"x": 1, "y": 2, "scale": 1}, "is_mapped_by_user": false, "nodras": [], "sources": []})";

// Source ids in room order, so comparing the list checks both the order and which sources were
// skipped.
QStringList sourceIDs(const Room& room)
{
    QStringList ids;
    for (const Source& source : room.sources)
        ids.append(source.id);
    return ids;
}

} // namespace

// The fixture holds three places, and the expected counts below follow from which of its parts are
// damaged.
TEST(PlaceTree, FixtureDecodesWithDamagedPartsDroppedAndBadSourcesSkipped)
{
    TestSupport::LogCapture capture(typesLabel);
    const Places places = JSON::decode<Places>(fixture());

    ASSERT_EQ(places.places.size(), 3);
    const Place& home = places.places[0];
    EXPECT_EQ(home.name, QStringLiteral("Home"));
    ASSERT_EQ(home.rooms.size(), 2);

    const Room& living = home.rooms[0];
    EXPECT_EQ(living.nodras.size(), 3);
    EXPECT_EQ(sourceIDs(living), (QStringList{"usb", "spotify", "hdmi"}));
    EXPECT_TRUE(living.referenceCircle && living.listenerPosition && living.toneControl && living.createdAt);
    const Source& usb = living.sources[0];
    EXPECT_TRUE(usb.metadata && usb.transportControls && usb.auth && usb.artwork);
    // positions is a map whose keys come back sorted, so "0" comes before the letters.
    EXPECT_EQ(usb.positions->keys(), (QStringList{"0", "C", "L", "R"}));
    EXPECT_FALSE(living.sources[2].metadata) << "plain \"metadata\" is an unknown member";

    const Room& kitchen = home.rooms[1];
    EXPECT_FALSE(kitchen.createdAt || kitchen.referenceCircle || kitchen.listenerPosition || kitchen.toneControl);
    EXPECT_EQ(sourceIDs(kitchen), (QStringList{"radio"}));
    // The kitchen source has transport controls present but empty, equal to a default-built
    // TransportControls.
    EXPECT_EQ(kitchen.sources[0].transportControls, Source::TransportControls{});

    const Place& studio = places.places[1];
    EXPECT_EQ(studio.latitude, 48.0);
    EXPECT_FALSE(studio.rooms[0].referenceCircle);
    EXPECT_TRUE(studio.rooms[0].sources.isEmpty());
    EXPECT_TRUE(places.places[2].rooms.isEmpty());

    // Both unassigned speakers must have neither a place id nor a room id.
    ASSERT_EQ(places.unassignedNodras.size(), 2);
    for (const Nodra& nodra : places.unassignedNodras)
        EXPECT_FALSE(nodra.placeID || nodra.roomID) << nodra.serialNumber.toStdString();

    // Three skipped sources give three messages that share one prefix. The first names the kind
    // keyNotFound and the missing displayName key, and it is logged at trace level.
    const QStringList messages = capture.messages();
    ASSERT_EQ(messages.size(), 3) << messages.join(u'\n').toStdString();
    for (const QString& message : messages)
        EXPECT_TRUE(message.startsWith(QLatin1String("Ignoring error decoding source: "))) << message.toStdString();
    EXPECT_TRUE(messages[0].contains(QLatin1String("keyNotFound")) && messages[0].contains(QLatin1String("displayName")))
        << messages[0].toStdString();
    EXPECT_EQ(capture.entries()[0].level, Logging::Level::trace);
}

// Decoding, encoding and decoding again gives an equal tree. The written JSON then shows what the
// first decode dropped.
TEST(PlaceTree, RoundTripKeepsWhatWasRead)
{
    const Places places = JSON::decode<Places>(fixture());
    const JSON::Value written = JSON::parse(JSON::encode(places));
    EXPECT_EQ(JSON::decode<Places>(written), places);

    // Written again: damaged parts and skipped sources are gone for good, nothing is null.
    const JSON::Value& kitchen = written["places"][0]["rooms"][1];
    for (const char* key : {"created_at", "reference_circle", "listener_position", "tone_control"})
        EXPECT_FALSE(kitchen.contains(key)) << key;
    EXPECT_EQ(kitchen["sources"].size(), 1u);
    EXPECT_EQ(written["places"][1]["rooms"][0]["sources"], json("[]"));
    EXPECT_EQ(written["places"][0]["rooms"][0]["nodras"][2].count("hardware_revision"), 0u);
    // No member is ever written as null, because absent optionals are left out.
    EXPECT_EQ(written.dump().find("null"), std::string::npos);
}

// Each row damages one required member of minimalRoom and expects the room to fail with the given
// kind at that member's path.
TEST(PlaceTree, RoomRequiredPartsFailTheRoom)
{
    struct Row {
        const char* key;
        JSON::Value value; // null JSON value with erase=true means "remove the key"
        bool erase;
        Kind kind;
    };
    const std::vector<Row> rows = {
        {"sources", {}, true, Kind::keyNotFound},
        {"sources", nullptr, false, Kind::valueNotFound},
        {"sources", json("{}"), false, Kind::typeMismatch},
        {"nodras", {}, true, Kind::keyNotFound},
        {"nodras", json(R"([{"serial_number": "x"}])"), false, Kind::keyNotFound},
        {"position", json(R"({"x": 1, "y": 2})"), false, Kind::keyNotFound},
        {"is_mapped_by_user", "yes", false, Kind::typeMismatch},
        {"room_id", 7, false, Kind::typeMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        JSON::Value room = json(minimalRoom);
        if (row.erase)
            room.erase(row.key);
        else
            room[row.key] = row.value;
        const auto error = RecordChecks::failureOf<Room>(room);
        ASSERT_TRUE(error);
        EXPECT_EQ(JSON::DecodingError::kindName(error->kind()), JSON::DecodingError::kindName(row.kind));
        // The first path element is the room member even when the failure lies deeper, as with the
        // nodras entry that lacks its other required keys.
        EXPECT_EQ(error->codingPath().first().stringValue, QString::fromLatin1(row.key));
    }
}

// Each kind of damage reads as if the key were absent: a missing inner key, an array instead of an
// object, a number instead of text, or plain text instead of an object.
TEST(PlaceTree, RoomOptionalPartsBecomeAbsentOnAnyDamage)
{
    const std::vector<std::pair<const char*, JSON::Value>> damage = {
        {"created_at", 1698916800},
        {"reference_circle", json(R"({"x_m": 0, "y_m": 0, "radius_m": 1})")},
        {"reference_circle", json("[1, 2, 3, 4]")},
        {"listener_position", json(R"({"x_m": 0})")},
        {"tone_control", json(R"({"bass": 0, "tilt": 0, "version": "1"})")},
        {"tone_control", "flat"},
    };
    TestSupport::LogCapture capture(typesLabel);
    const Room plain = JSON::decode<Room>(json(minimalRoom));
    for (const auto& [key, value] : damage) {
        SCOPED_TRACE(key);
        JSON::Value room = json(minimalRoom);
        room[key] = value;
        EXPECT_EQ(JSON::decode<Room>(room), plain);
    }
    // These drops are silent, unlike skipped sources, so nothing reaches the log.
    EXPECT_TRUE(capture.messages().isEmpty());

    // The plain room writes back exactly minimalRoom, so no dropped part reappears.
    const JSON::Value written = JSON::encodeValue(plain);
    EXPECT_EQ(written, json(minimalRoom));
}

// Key tables for the room's nested records; every member of each is required.
TEST(PlaceTree, KeyTablesOfTheRoomParts)
{
    RecordChecks::checkKeyTable(Room::Position{1, 2, 1.5}, json(R"({"x": 1, "y": 2, "scale": 1.5})"),
                                {"x", "y", "scale"}, {});
    RecordChecks::checkKeyTable(Room::ReferenceCircle{0.5, -1, 2, 90},
                                json(R"({"x_m": 0.5, "y_m": -1, "radius_m": 2, "rotation_deg": 90})"),
                                {"x_m", "y_m", "radius_m", "rotation_deg"}, {});
    RecordChecks::checkKeyTable(Room::ListenerPosition{0.5, -1}, json(R"({"x_m": 0.5, "y_m": -1})"),
                                {"x_m", "y_m"}, {});
    RecordChecks::checkKeyTable(Room::ToneControl{1, -2, QStringLiteral("2"), QStringLiteral("1.3")},
                                json(R"({"bass": 1, "tilt": -2, "version": "2", "mapping_version": "1.3"})"),
                                {"bass", "tilt", "version", "mapping_version"}, {});

    JSON::Value fullRoom = json(minimalRoom);
    fullRoom["created_at"] = "2024-01-01T00:00:00Z";
    fullRoom["reference_circle"] = json(R"({"x_m": 0, "y_m": 0, "radius_m": 1, "rotation_deg": 0})");
    fullRoom["listener_position"] = json(R"({"x_m": 0, "y_m": 1})");
    fullRoom["tone_control"] = json(R"({"bass": 0, "tilt": 0, "version": "1", "mapping_version": "1"})");
    const Room room = JSON::decode<Room>(fullRoom);
    // With all four optional parts present, a room encodes back to its input unchanged.
    EXPECT_EQ(JSON::encodeValue(room), fullRoom);
    // redacted() leaves a room unchanged.
    EXPECT_EQ(room.redacted(), room);

    const JSON::Value place = json(R"({"place_id": "p", "organization_id": "o", "name": "n",
        "lat": 1.5, "long": 2, "created_at": "c", "rooms": []})");
    RecordChecks::checkKeyTable(JSON::decode<Place>(place), place,
                                {"place_id", "organization_id", "name", "lat", "long", "created_at", "rooms"}, {});
    const JSON::Value tree = json(R"({"places": [], "unassigned_nodras": []})");
    // An empty Places writes both arrays as empty lists, and both keys are required.
    RecordChecks::checkKeyTable(Places{}, tree, {"places", "unassigned_nodras"}, {});
}

// A missing organization_id in the third place fails the whole tree, and the path includes the
// array index.
TEST(PlaceTree, OnePlaceWithoutOrganizationFailsTheTree)
{
    JSON::Value tree = fixture();
    tree["places"][2].erase("organization_id");
    const auto error = RecordChecks::failureOf<Places>(tree);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::keyNotFound);
    EXPECT_EQ(JSON::codingPathText(error->codingPath()), QStringLiteral("places[2].organization_id"));
}

// sources is an ordered list, so reversing it makes the rooms unequal.
TEST(PlaceTree, SourceOrderMattersAndTextFormNestsRecords)
{
    Room room = JSON::decode<Room>(fixture()["places"][0]["rooms"][0]);
    Room reversed = room;
    std::reverse(reversed.sources.begin(), reversed.sources.end());
    EXPECT_NE(room, reversed);

    const Room plain = JSON::decode<Room>(json(minimalRoom));
    // Absent optionals print as nil, and nested records print in their own Name(...) form.
    EXPECT_EQ(plain.description(),
              QStringLiteral(R"(Room(roomID: "r", placeID: "p", name: "Den", createdAt: nil, )"
                             R"(position: Position(x: 1.0, y: 2.0, scale: 1.0), referenceCircle: nil, )"
                             R"(listenerPosition: nil, isMappedByUser: false, nodras: [], sources: [], toneControl: nil))"));
    EXPECT_EQ(Places{}.description(), QStringLiteral("Places(places: [], unassignedNodras: [])"));
}

// The default generated tree must hold 50 places with 500 rooms in all. Its 2020 speakers are 2000
// in rooms plus 20 unassigned.
TEST(PlaceTree, GeneratedLargeTreeDecodesInFull)
{
    const Places places = JSON::decode<Places>(TestSupport::PlaceTreeGenerator::generate());
    qsizetype rooms = 0, speakers = places.unassignedNodras.size(), sources = 0;
    for (const Place& place : places.places) {
        rooms += place.rooms.size();
        for (const Room& room : place.rooms) {
            speakers += room.nodras.size();
            sources += room.sources.size();
        }
    }
    EXPECT_EQ(places.places.size(), 50);
    EXPECT_EQ(rooms, 500);
    EXPECT_EQ(speakers, 2000 + 20);
    EXPECT_EQ(sources, 2000);
    // The large tree survives an encode and decode round trip unchanged.
    EXPECT_EQ(JSON::decode<Places>(JSON::encode(places)), places);

    // With two places and every fourth source undecodable, the first room keeps 3 sources and the
    // log must hold 2 * 10 skip messages.
    TestSupport::PlaceTreeOptions damaged;
    damaged.places = 2;
    damaged.undecodableSourceEvery = 4;
    TestSupport::LogCapture capture(typesLabel);
    const Places withSkips = JSON::decode<Places>(TestSupport::PlaceTreeGenerator::generate(damaged));
    EXPECT_EQ(withSkips.places[0].rooms[0].sources.size(), 3);
    EXPECT_EQ(capture.messages().size(), 2 * 10);
    // The generator is deterministic: two calls with the same options give equal JSON.
    EXPECT_EQ(TestSupport::PlaceTreeGenerator::generate(damaged), TestSupport::PlaceTreeGenerator::generate(damaged));
}
