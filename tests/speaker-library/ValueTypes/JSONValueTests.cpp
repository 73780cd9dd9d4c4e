/*
 * Checks the JSON value type. Decoding keeps each JSON kind, and numbers compare by value. Objects
 * compare regardless of member order, and strings compare by canonical Unicode equivalence.
 * Hashing agrees with that equality. Encoding rejects non-finite numbers, decoding refuses nesting
 * deeper than maximumDepth with a dataCorrupted error, and nested values survive a write and a
 * re-read.
 */
#include "ValueTypes/JSONValue.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

JSONValue read(const char* text)
{
    return JSON::decode<JSONValue>(QByteArray(text));
}

} // namespace

TEST(JSONValue, ReadsEachKindWithoutConversions)
{
    struct Row {
        const char* json;
        JSONValue::Kind kind;
    };
    // Each row decodes to its kind; the largest unsigned 64-bit integer and an exponent form must
    // still read as numbers.
    for (const Row& row : std::initializer_list<Row>{
             {"{}", JSONValue::Kind::object},
             {"[]", JSONValue::Kind::array},
             {R"("1")", JSONValue::Kind::string},
             {"1", JSONValue::Kind::number},
             {"-1.5e3", JSONValue::Kind::number},
             {"18446744073709551615", JSONValue::Kind::number},
             {"true", JSONValue::Kind::boolean},
             {"null", JSONValue::Kind::null},
         }) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(int(read(row.json).kind()), int(row.kind));
    }
    EXPECT_EQ(*read(R"("1")").asString(), QStringLiteral("1"));
    EXPECT_EQ(*read("true").asBoolean(), true);
    // 1 and 1.0 are equal numbers, while true and 1 differ because their kinds differ.
    EXPECT_EQ(read("1"), read("1.0"));
    EXPECT_NE(read("true"), read("1"));
    EXPECT_NE(read("null"), read("{}"));
    // encodeValue maps a null JSONValue to JSON::Value's null.
    EXPECT_EQ(JSON::encodeValue(read("null")), JSON::Value(nullptr));
}

TEST(JSONValue, NestedValuesSurviveARoundTrip)
{
    const char* text = R"({"rooms": [{"name": "Den", "speakers": [1, 2.5, null]}, {"flags": {"on": true}}],
                          "empty": {}, "list": []})";
    const JSONValue value = read(text);
    const QByteArray written = JSON::encode(value);
    EXPECT_EQ(JSON::decode<JSONValue>(written), value);
    // Comparing the parsed texts checks the written bytes themselves, not only that decoding gives
    // back an equal value.
    EXPECT_EQ(JSON::parse(written), JSON::parse(text));
}

TEST(JSONValue, EqualityAndHashing)
{
    const JSONValue a = read(R"({"x": 1, "y": [true, "é"]})");
    const JSONValue b = read(R"({"y": [true, "e\u0301"], "x": 1.0})");
    EXPECT_EQ(a, b) << "member order and canonically equivalent texts";
    // Equal values give equal hashes for the same seed, so qHash must also ignore member order,
    // number form and Unicode composition.
    EXPECT_EQ(qHash(a, 3), qHash(b, 3));

    EXPECT_NE(read(R"(["a", "b"])"), read(R"(["b", "a"])"));
    EXPECT_NE(read(R"({"x": 1})"), read(R"({"x": 1, "y": 1})"));
    // A plain letter and the accented letter remain different strings.
    EXPECT_NE(read(R"("e")"), read(R"("é")"));

    EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
    // Zero and negative zero are equal and hash alike.
    EXPECT_EQ(qHash(JSONValue::number(0.0)), qHash(JSONValue::number(-0.0)));
    const JSONValue nan = JSONValue::number(std::numeric_limits<double>::quiet_NaN());
    // NaN is unequal to itself, as with doubles.
    EXPECT_NE(nan, nan);

    QSet<JSONValue> set{a, b, read("[]"), read("{}"), read("null")};
    // a and b collapse into one entry, which leaves four.
    EXPECT_EQ(set.size(), 4);
}

TEST(JSONValue, WritingRefusesNonFiniteNumbers)
{
    const JSONValue value = JSONValue::array({JSONValue::number(1), JSONValue::number(INFINITY)});
    EXPECT_THROW(JSON::encode(value), JSON::EncodingError);
}

TEST(JSONValue, DeepNestingIsRefusedNotACrash)
{
    const int depth = 100000;
    // 100000 levels of array nesting, far beyond maximumDepth.
    const QByteArray deep = QByteArray(depth, '[') + QByteArray(depth, ']');
    try {
        JSON::decode<JSONValue>(deep);
        FAIL() << "decoded";
    } catch (const JSON::DecodingError& error) {
        EXPECT_EQ(error.kind(), JSON::DecodingError::Kind::dataCorrupted);
    }
    const int allowed = JSONValue::maximumDepth;
    const QByteArray fine = QByteArray(allowed, '[') + QByteArray(allowed, ']');
    // Exactly maximumDepth levels of nesting is still accepted.
    EXPECT_EQ(JSON::decode<JSONValue>(fine).kind(), JSONValue::Kind::array);
    QByteArray objects;
    for (int level = 0; level < allowed; ++level)
        objects += "{\"a\":";
    objects += "1" + QByteArray(allowed, '}');
    EXPECT_EQ(JSON::decode<JSONValue>(objects).kind(), JSONValue::Kind::object);
    // One more array around the deepest object goes over the limit, so arrays and objects count
    // toward the same depth.
    EXPECT_THROW(JSON::decode<JSONValue>("[" + objects + "]"), JSON::DecodingError);
}
