/*
 * Tests the bonding records, whose only keys are whole claim names built from
 * Constants::makerWebOrigin, and the one-member DebugSession record. It also tests PreferenceBag,
 * a map from key to a value held as encoded JSON bytes. The bag tests cover reading any object,
 * typed reads that give nullopt instead of failing, and typed writes that remove an entry on
 * nullopt or keep the old entry when the value cannot be encoded. Byte-wise equality and the text
 * form are covered too.
 */
#include "OlvaneCloud/Types/BondingIntermediate.h"
#include "OlvaneCloud/Types/BondingTokenResult.h"
#include "OlvaneCloud/Types/DebugSession.h"
#include "OlvaneCloud/Types/PreferenceBag.h"

#include "Core/Constants.h"

#include "RecordChecks.h"

#include <gtest/gtest.h>

#include <limits>

using namespace OlvaneCloud::Types;
using RecordChecks::json;

static_assert(OlvaneCloudType<BondingIntermediate>);
static_assert(OlvaneCloudType<BondingTokenResult>);
static_assert(OlvaneCloudType<DebugSession>);
static_assert(OlvaneCloudType<PreferenceBag>);

namespace {

// Decodes a bag straight from JSON text, so both malformed text and non-object input surface as
// exceptions.
PreferenceBag bagFrom(const char* text)
{
    return JSON::decode<PreferenceBag>(QByteArray(text));
}

// Key shared by the bag tests.
const QString key = QStringLiteral("volumeStep");

} // namespace

// A bonding key must be the full origin plus path.
TEST(BondingRecords, KeysAreWholeClaimNames)
{
    const std::string origin = Constants::makerWebOrigin;
    EXPECT_EQ(BondingIntermediate::bondingTokenKey(), origin + "/spec/bonding_token");
    EXPECT_EQ(BondingTokenResult::bondingTokenExecutedKey(), origin + "/spec/bonding_token_executed");

    JSON::Value start;
    start[origin + "/spec/bonding_token"] = "bt-1";
    RecordChecks::checkKeyTable(BondingIntermediate{QStringLiteral("bt-1")}, start,
                                {origin + "/spec/bonding_token"}, {});
    JSON::Value end;
    end[origin + "/spec/bonding_token_executed"] = "bte-1";
    RecordChecks::checkKeyTable(BondingTokenResult{QStringLiteral("bte-1")}, end,
                                {origin + "/spec/bonding_token_executed"}, {});
    RecordChecks::checkKeyTable(DebugSession{QStringLiteral("dbg-1")}, json(R"({"session_id": "dbg-1"})"),
                                {"session_id"}, {});

    // Keys without the origin, without the leading slash, or with a trailing slash are not the
    // claim key, so decoding fails as keyNotFound.
    for (const char* bare : {"/spec/bonding_token", "spec/bonding_token", "https://olvane.com/spec/bonding_token/"}) {
        JSON::Value value;
        value[bare] = "bt-1";
        EXPECT_EQ(RecordChecks::failureOf<BondingIntermediate>(value)->kind(),
                  JSON::DecodingError::Kind::keyNotFound) << bare;
    }
}

// A redacted copy shows "<redacted>" in place of the token, while the original record keeps its
// token. DebugSession's redacted copy equals the original.
TEST(BondingRecords, RedactedCopiesHideTheTokens)
{
    const BondingIntermediate start{QStringLiteral("bt-secret")};
    const BondingTokenResult end{QStringLiteral("bte-secret")};
    EXPECT_EQ(start.redacted().description(), QStringLiteral(R"(BondingIntermediate(bondingToken: "<redacted>"))"));
    EXPECT_EQ(end.redacted().description(),
              QStringLiteral(R"(BondingTokenResult(bondingTokenExecuted: "<redacted>"))"));
    EXPECT_EQ(start.bondingToken, QStringLiteral("bt-secret")) << "the record itself keeps its token";
    const DebugSession debug{QStringLiteral("dbg-1")};
    EXPECT_EQ(debug.redacted(), debug);
}

// A JSON null member is kept as an entry whose bytes are null, not dropped, so all three members
// come back.
TEST(PreferenceBag, ReadsAnyMemberValuesAndWritesThemBack)
{
    const char* text = R"({"ratio": 0.75, "rooms": ["room-a", "room-b"], "cleared": null})";
    const PreferenceBag bag = bagFrom(text);
    ASSERT_EQ(bag.values.size(), 3);
    EXPECT_EQ(bag.values.value(QStringLiteral("cleared")).encoded, QByteArray("null"));
    EXPECT_EQ(bag.value<QList<QString>>(QStringLiteral("rooms")), (QList<QString>{"room-a", "room-b"}));
    // Writing the bag gives the same JSON as the input, compared as parsed values.
    EXPECT_EQ(JSON::parse(JSON::encode(bag)), JSON::parse(text));

    const PreferenceBag empty = bagFrom("{}");
    EXPECT_TRUE(empty.values.isEmpty());
    EXPECT_EQ(JSON::encodeValue(empty), json("{}"));
}

// Any top-level JSON that is not an object throws PreferenceBag::CodingError. Malformed JSON fails
// earlier, as a DecodingError.
TEST(PreferenceBag, OnlyObjectsAreBags)
{
    for (const char* text : {"[]", R"("text")", "1", "true", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(bagFrom(text), PreferenceBag::CodingError);
    }
    EXPECT_THROW(bagFrom("{"), JSON::DecodingError);

    // A value made straight from bytes that are not JSON cannot be written.
    PreferenceBag broken;
    // Inserting bytes that are not JSON does not throw. The bytes are read only when the bag is
    // encoded, and that is when DecodingError is thrown.
    broken.values.insert(key, PreferenceValue{QByteArray("{not json")});
    EXPECT_THROW(JSON::encode(broken), JSON::DecodingError);
}

// A read with the wrong type or a missing key gives nullopt and leaves the bag unchanged.
TEST(PreferenceBag, TypedReadingNeverFails)
{
    PreferenceBag bag = bagFrom(R"({"volumeStep": 5, "name": "Den"})");
    EXPECT_EQ(bag.value<qint64>(key), 5);
    EXPECT_EQ(bag.value<QString>(key), std::nullopt);
    EXPECT_EQ(bag.value<QString>(QStringLiteral("missing")), std::nullopt);
    EXPECT_TRUE(bag.values.contains(key)) << "a failed read leaves the entry";
}

TEST(PreferenceBag, TypedWriting)
{
    PreferenceBag bag = bagFrom(R"({"volumeStep": 5})");
    // setValue replaces the stored entry, so the old integer 5 becomes the double 2.5.
    bag.setValue<double>(key, 2.5);
    EXPECT_EQ(bag.value<double>(key), 2.5);

    // Writing nullopt removes an entry, and does nothing for a key that is not there.
    bag.setValue<qint64>(QStringLiteral("unknown"), std::nullopt);
    EXPECT_EQ(bag.values.size(), 1);
    bag.setValue<qint64>(key, std::nullopt);
    EXPECT_TRUE(bag.values.isEmpty());

    // A missing key reaches the callback as nullopt, so value_or(0) + 1 stores 1.
    bag.modifyValue<qint64>(key, [](std::optional<qint64>& value) { value = value.value_or(0) + 1; });
    EXPECT_EQ(bag.value<qint64>(key), 1);
    // modifyValue writes the callback's value back even when the callback throws.
    EXPECT_THROW(bag.modifyValue<qint64>(key,
                                         [](std::optional<qint64>& value) {
                                             value = 7;
                                             throw std::runtime_error("left early");
                                         }),
                 std::runtime_error);
    EXPECT_EQ(bag.value<qint64>(key), 7) << "written back also when the change leaves early";
}

// Infinity and NaN cannot be encoded, so the write throws EncodingError and the previous entry 5
// is kept.
TEST(PreferenceBag, UnwritableValueKeepsThePreviousEntryAndReportsTheFailure)
{
    PreferenceBag bag = bagFrom(R"({"volumeStep": 5})");
    EXPECT_THROW(bag.setValue<double>(key, std::numeric_limits<double>::infinity()), JSON::EncodingError);
    EXPECT_EQ(bag.value<qint64>(key), 5);

    EXPECT_THROW(bag.modifyValue<double>(key, [](std::optional<double>& value) { value = NAN; }),
                 JSON::EncodingError);
    EXPECT_EQ(bag.value<qint64>(key), 5);

    // Building a bag from JSON values checks each value the same way.
    EXPECT_THROW(PreferenceBag::fromJSONValues({{key, JSONValue::number(INFINITY)}}), JSON::EncodingError);
}

TEST(PreferenceBag, EqualityIsByteForByte)
{
    // Values read from JSON are written again member by member in one order.
    EXPECT_EQ(bagFrom(R"({"k": {"a": 1, "b": 2}})"), bagFrom(R"({"k": {"b": 2, "a": 1}})"));
    PreferenceBag first;
    first.values.insert(key, PreferenceValue{QByteArray(R"({"a":1,"b":2})")});
    PreferenceBag second;
    second.values.insert(key, PreferenceValue{QByteArray(R"({"b":2,"a":1})")});
    // Raw bytes with a different member order compare unequal, and equal bytes also hash the same.
    EXPECT_NE(first, second);
    second.values.insert(key, PreferenceValue{QByteArray(R"({"a":1,"b":2})")});
    EXPECT_EQ(first, second);
    EXPECT_EQ(qHash(first), qHash(second));

    // A whole number reads back with the same bytes however it was typed.
    PreferenceBag typed;
    typed.setValue<qint64>(key, 5);
    PreferenceBag asDouble;
    asDouble.setValue<double>(key, 5.0);
    // 5 stored as qint64 and 5.0 stored as double give the same bytes, so the bags are equal.
    EXPECT_EQ(typed, asDouble);
}

TEST(PreferenceBag, LargeIntegersComeBackRoundedAfterABagRoundTrip)
{
    PreferenceBag bag;
    // 2^53 + 1 = 9007199254740993 reads back exactly from the bag itself. After an encode and
    // decode it returns as 2^53 = 9007199254740992.
    const qint64 large = (qint64(1) << 53) + 1;
    bag.setValue<qint64>(key, large);
    EXPECT_EQ(bag.value<qint64>(key), large);
    const PreferenceBag again = JSON::decode<PreferenceBag>(JSON::encode(bag));
    EXPECT_EQ(again.value<qint64>(key), qint64(1) << 53);
}

TEST(PreferenceBag, TextForm)
{
    PreferenceBag bag;
    bag.setValue<bool>(key, true);
    // The description shows each value only by its byte count, and true is 4 bytes.
    EXPECT_EQ(bag.description(),
              QStringLiteral(R"(PreferenceBag(values: ["volumeStep": PreferenceValue(encoded: 4 bytes)]))"));
    // redacted() leaves a bag unchanged.
    EXPECT_EQ(PreferenceBag{}.redacted(), PreferenceBag{});
}
