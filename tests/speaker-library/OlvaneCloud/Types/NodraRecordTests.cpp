/*
 * Tests decoding and encoding of the Nodra speaker record and its Position against one JSON
 * object, using the shared RecordChecks helpers. The key table check covers both directions,
 * unknown members, and each key missing or null. The other tests pin down role texts, number
 * rules, absent place and room keys, equality, redaction and the text form. fullSpeaker and
 * speaker() describe the same speaker and must be changed together, because several checks compare
 * one against the other.
 */
#include "OlvaneCloud/Types/Nodra.h"

#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace OlvaneCloud::Types;
using RecordChecks::json;
using Kind = JSON::DecodingError::Kind;

// Compile-time checks that both types meet the OlvaneCloudType concept, so a mismatch stops the
// build rather than failing a test.
static_assert(OlvaneCloudType<Nodra>);
static_assert(OlvaneCloudType<Nodra::Position>);

namespace {

// JSON with every member present, passed as fullJSON to checkKeyTable. It must hold exactly the 9
// required plus 10 optional keys named there, 19 in all, or the member-count check fails.
const char* fullSpeaker = R"({
    "serial_number": "NDR-0001", "place_id": "place-1", "room_id": "room-1",
    "ip_address": "192.168.1.20", "ssid": "Home", "nodra_state_version": "17",
    "room_state_version": "4", "last_seen_at": "2024-05-01T12:00:00.000Z", "online": true,
    "rssi": -61, "wifi_channel": 36, "role": "primary", "calibrated": true,
    "olvane_os_version": "2.4.1", "model": "Nodra One",
    "position": {"x": 1.25, "y": -0.5, "z": 0.75, "rotation": 90},
    "height_layer": 1, "tarnet_good": true, "time_sync_good": false})";

// Builds the record that fullSpeaker decodes to, with fields in declaration order. The JSON's
// whole numbers 1 and 90 appear as the doubles 1.0 and 90.0 they read as.
Nodra speaker()
{
    return Nodra{QStringLiteral("NDR-0001"), QStringLiteral("place-1"), QStringLiteral("room-1"),
                 QStringLiteral("192.168.1.20"), QStringLiteral("Home"), QStringLiteral("17"),
                 QStringLiteral("4"), QStringLiteral("2024-05-01T12:00:00.000Z"), true, -61, 36,
                 Nodra::Role::primary, true, QStringLiteral("2.4.1"), QStringLiteral("Nodra One"),
                 Nodra::Position{1.25, -0.5, 0.75, 90.0}, 1.0, true, false};
}

} // namespace

TEST(NodraRecord, KeyTable)
{
    // The two lists split all 19 members. Dropping or nulling any of the first nine must fail
    // under that key, while any of the other ten reads as absent and is left out on writing.
    RecordChecks::checkKeyTable(
        speaker(), json(fullSpeaker),
        {"serial_number", "nodra_state_version", "online", "role", "calibrated", "position",
         "height_layer", "tarnet_good", "time_sync_good"},
        {"place_id", "room_id", "ip_address", "ssid", "room_state_version", "last_seen_at", "rssi",
         "wifi_channel", "olvane_os_version", "model"});
    // Position has only required keys, so the optional-key loop inside checkKeyTable runs zero
    // times for it.
    RecordChecks::checkKeyTable(Nodra::Position{1.25, -0.5, 0.75, 90.0},
                                json(R"({"x": 1.25, "y": -0.5, "z": 0.75, "rotation": 90})"),
                                {"x", "y", "z", "rotation"}, {});
}

// Roles match their raw text exactly, so a change of case, a leading or trailing space, or the
// empty string all give no role.
TEST(NodraRecord, RolesAreExactRawTexts)
{
    EXPECT_EQ(Nodra::roleFromRawValue(u"secondary"), Nodra::Role::secondary);
    EXPECT_EQ(Nodra::roleFromRawValue(u"configuring"), Nodra::Role::configuring);
    for (const char* text : {"Primary", " primary", "primary ", ""})
        EXPECT_EQ(Nodra::roleFromRawValue(QString::fromLatin1(text)), std::nullopt) << text;

    // An unknown role text fails as dataCorrupted at the path "role".
    JSON::Value capital = json(fullSpeaker);
    capital["role"] = "Primary";
    const auto error = RecordChecks::failureOf<Nodra>(capital);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::dataCorrupted);
    EXPECT_EQ(JSON::codingPathText(error->codingPath()), QStringLiteral("role"));
    // The error description must not include the rejected text.
    EXPECT_FALSE(error->description().contains(u"Primary")) << error->description().toStdString();
    // The number 1 in place of the role text is a wrong JSON type, so it fails as typeMismatch
    // rather than dataCorrupted.
    RecordChecks::checkMismatch<Nodra>(json(fullSpeaker), "role", 1);
}

// Whole JSON numbers are accepted for double fields, but the integer fields rssi and wifi_channel
// reject fractions.
TEST(NodraRecord, NumbersAreChecked)
{
    JSON::Value whole = json(fullSpeaker);
    whole["position"]["rotation"] = 90;
    whole["height_layer"] = 1;
    // height_layer written as the integer 1 still reads as 1.0.
    EXPECT_EQ(JSON::decode<Nodra>(whole).heightLayer, 1.0);
    EXPECT_EQ(JSON::decode<Nodra>(whole).position.rotation, 90.0);

    // For each integer field, -61.5 fails as dataCorrupted, while the text "36" fails as
    // typeMismatch.
    for (const char* key : {"rssi", "wifi_channel"}) {
        JSON::Value fraction = json(fullSpeaker);
        fraction[key] = -61.5;
        EXPECT_EQ(RecordChecks::failureOf<Nodra>(fraction)->kind(), Kind::dataCorrupted) << key;
        RecordChecks::checkMismatch<Nodra>(json(fullSpeaker), key, "36");
    }

    // A member missing from the nested position reports the dotted path position.rotation.
    JSON::Value noRotation = json(fullSpeaker);
    noRotation["position"].erase("rotation");
    const auto error = RecordChecks::failureOf<Nodra>(noRotation);
    EXPECT_EQ(JSON::codingPathText(error->codingPath()), QStringLiteral("position.rotation"));
}

// Without place_id and room_id, the speaker decodes with both absent. Encoding then leaves both
// keys out rather than writing null.
TEST(NodraRecord, UnassignedSpeakerWritesNoRoomKeys)
{
    JSON::Value unassigned = json(fullSpeaker);
    unassigned.erase("place_id");
    unassigned.erase("room_id");
    const Nodra nodra = JSON::decode<Nodra>(unassigned);
    EXPECT_FALSE(nodra.placeID || nodra.roomID);
    const JSON::Value written = JSON::encodeValue(nodra);
    EXPECT_FALSE(written.contains("place_id") || written.contains("room_id"));
}

// Changing one optional field breaks equality. redacted() gives a record equal to the original, so
// no Nodra field is hidden.
TEST(NodraRecord, EqualityRedactionAndTextForm)
{
    Nodra other = speaker();
    other.roomStateVersion = QStringLiteral("5");
    EXPECT_NE(other, speaker());
    EXPECT_EQ(speaker().redacted(), speaker());

    // Built with empty optionals. description() shows absent fields as nil, texts quoted, the role
    // by its raw name, and doubles with a decimal, so 0 prints as 0.0.
    Nodra minimal{QStringLiteral("NDR-9"), {}, {}, {}, {}, QStringLiteral("1"), {}, {}, false, {},
                  {}, Nodra::Role::configuring, false, {}, {}, {0, 0, 0, -45.5}, 0.5, false, false};
    EXPECT_EQ(minimal.description(),
              QStringLiteral(R"(Nodra(serialNumber: "NDR-9", placeID: nil, roomID: nil, ipAddress: nil, )"
                             R"(ssid: nil, nodraStateVersion: "1", roomStateVersion: nil, lastSeenAt: nil, )"
                             R"(isOnline: false, rssi: nil, wifiChannel: nil, role: configuring, )"
                             R"(isCalibrated: false, olvaneOSVersion: nil, model: nil, )"
                             R"(position: Position(x: 0.0, y: 0.0, z: 0.0, rotation: -45.5), )"
                             R"(heightLayer: 0.5, isTarnetGood: false, isTimeSyncGood: false))"));
}
