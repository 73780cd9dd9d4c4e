/*
 * Checks that the four text identifier kinds encode as a bare JSON string and reject any other
 * JSON, and that empty text is a valid identifier. It also checks that the kinds are separate
 * types that neither convert into each other nor convert from `QString`. Finally it checks that
 * `SourceInstanceIdentifier` codes as an object with `roomIdentifier` and `sourceIdentifier` and
 * compares and hashes on both.
 */
#include "Storage/Identifiers.h"
#include "Storage/SourceInstanceIdentifier.h"

#include <QSet>

#include <gtest/gtest.h>

#include <type_traits>

using namespace Storage;

namespace {
// Parses literal JSON text for the decode checks below.
JSON::Value json(const char* text)
{
    return JSON::parse(QByteArray(text));
}
} // namespace

// Empty fixture: `TYPED_TEST_SUITE` runs each `TYPED_TEST` once per type in `TextIdentifierTypes`.
template <typename T>
class TextIdentifierTests : public testing::Test {};
using TextIdentifierTypes = testing::Types<NodraSerialNumber, PlaceIdentifier, RoomIdentifier, SourceIdentifier>;
TYPED_TEST_SUITE(TextIdentifierTests, TextIdentifierTypes);

TYPED_TEST(TextIdentifierTests, CodesAsBareString)
{
    const TypeParam identifier(QStringLiteral("r1"));
    const JSON::Value encoded = JSON::encodeValue(identifier);
    EXPECT_EQ(encoded, JSON::Value("r1"));
    EXPECT_EQ(JSON::decode<TypeParam>(encoded), identifier);
    // The non-ASCII bytes pass through `JSON::parse` and must come back equal to the same text
    // built with `QStringLiteral`.
    EXPECT_EQ(JSON::decode<TypeParam>(json(R"("ünï")")).rawValue(), QStringLiteral("ünï"));

    // Numbers, null, booleans, an object wrapping `rawValue` and a one-element array must all
    // throw `DecodingError`. `SCOPED_TRACE` names whichever input failed.
    for (const char* text : {"1", "null", "true", R"({"rawValue":"r1"})", R"(["r1"])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JSON::decode<TypeParam>(json(text)), JSON::DecodingError);
    }
}

TYPED_TEST(TextIdentifierTests, EmptyTextIsAValidIdentifier)
{
    // A null `QString` and an empty literal give equal identifiers, so null and empty are not told
    // apart, while a single space is a different identifier.
    EXPECT_EQ(TypeParam(QString()), TypeParam(QStringLiteral("")));
    EXPECT_NE(TypeParam(QString()), TypeParam(QStringLiteral(" ")));
    EXPECT_EQ(JSON::encode(TypeParam(QString())), QByteArray(R"("")"));
}

TEST(IdentifierTests, KindsAreDistinctTypes)
{
    // These checks run at compile time, so a breach fails the build rather than the test.
    static_assert(!std::is_same_v<PlaceIdentifier, RoomIdentifier>);
    static_assert(!std::is_convertible_v<PlaceIdentifier, RoomIdentifier>);
    static_assert(!std::is_convertible_v<QString, RoomIdentifier>);
}

TEST(IdentifierTests, SourceInstanceIdentifierCodesAsObject)
{
    const SourceInstanceIdentifier identifier{RoomIdentifier(QStringLiteral("r")), SourceIdentifier(QStringLiteral("a"))};
    EXPECT_EQ(JSON::encodeValue(identifier), json(R"({"roomIdentifier":"r","sourceIdentifier":"a"})"));
    // Decoding ignores key order and unknown keys such as `extra`.
    EXPECT_EQ(JSON::decode<SourceInstanceIdentifier>(json(R"({"sourceIdentifier":"a","extra":1,"roomIdentifier":"r"})")),
              identifier);

    // A missing key, a non-string value, a bare string or null must each throw.
    for (const char* text : {R"({"roomIdentifier":"r"})", R"({"sourceIdentifier":"a"})",
                             R"({"roomIdentifier":"r","sourceIdentifier":2})", R"("r")", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JSON::decode<SourceInstanceIdentifier>(json(text)), JSON::DecodingError);
    }
}

TEST(IdentifierTests, SourceInstanceIdentityCoversRoomAndSource)
{
    const auto make = [](const char* room, const char* source) {
        return SourceInstanceIdentifier{RoomIdentifier(QString::fromUtf8(room)), SourceIdentifier(QString::fromUtf8(source))};
    };
    EXPECT_NE(make("r1", "a"), make("r2", "a"));
    EXPECT_EQ(make("r1", "a"), make("r1", "a"));
    // Equal values hash equally under the same seed, so the set folds the duplicate and keeps two
    // entries.
    EXPECT_EQ(qHash(make("r1", "a"), 3), qHash(make("r1", "a"), 3));
    QSet<SourceInstanceIdentifier> set{make("r1", "a"), make("r1", "a"), make("r2", "a")};
    EXPECT_EQ(set.size(), 2);
}
