/*
 * Tests that decoding is strict: each JSON kind decodes only into its matching type, and each
 * failure is a DecodingError with a kind, a coding path and a description that never quotes the
 * input. attempt turns one decode into either a value or a failure kind. Row and checkRows compare
 * that outcome against a table of expected rows. The later tests exercise the parser and encoder
 * directly: nesting limits, non-finite numbers, set duplicates, and repeated reads of short texts.
 */
#include "JSON/Coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <variant>

using JSON::DecodingError;
using Kind = DecodingError::Kind;

namespace {

// Decodes `text` as T: the value, or the kind of the failure.
template <typename T>
std::variant<T, Kind> attempt(const char* text)
{
    // Only DecodingError is caught and reduced to its kind, so any other exception escapes and
    // fails the test outright.
    try {
        return JSON::decode<T>(QByteArray(text));
    } catch (const DecodingError& error) {
        return error.kind();
    }
}

// One table entry: a JSON text and what decoding it as T must give, either a value or the failure
// kind.
template <typename T>
struct Row {
    const char* json;
    std::variant<T, Kind> expected;
};

template <typename T>
void checkRows(const std::vector<Row<T>>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto result = attempt<T>(row.json);
        if (std::holds_alternative<Kind>(row.expected)) {
            ASSERT_TRUE(std::holds_alternative<Kind>(result)) << "decoded a value";
            // Kinds are compared through kindName, so a mismatch reports readable names rather
            // than enum numbers.
            EXPECT_EQ(DecodingError::kindName(std::get<Kind>(result)),
                      DecodingError::kindName(std::get<Kind>(row.expected)));
        } else {
            // The streamed message is evaluated only when the assertion fails, that is, when
            // result holds a Kind, so this std::get cannot throw.
            ASSERT_TRUE(std::holds_alternative<T>(result))
                << DecodingError::kindName(std::get<Kind>(result)).toStdString();
            EXPECT_EQ(std::get<T>(result), std::get<T>(row.expected));
        }
    }
}

} // namespace

TEST(StrictCoding, IntegersAreWholeNumbersInRangeOnly)
{
    // Whole-valued numbers such as 1.0 and 1e3 are accepted. 9223372036854775808 is one past the
    // qint64 maximum, and it and fractions are dataCorrupted. Wrong JSON kinds are typeMismatch,
    // and null is valueNotFound.
    checkRows<qint64>({
        {"1", qint64(1)},
        {"-7", qint64(-7)},
        {"1.0", qint64(1)},
        {"1e3", qint64(1000)},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", Kind::dataCorrupted},
        {"18446744073709551615", Kind::dataCorrupted},
        {"1e19", Kind::dataCorrupted},
        {"-1e19", Kind::dataCorrupted},
        {"1.5", Kind::dataCorrupted},
        {"-0.25", Kind::dataCorrupted},
        {"\"1\"", Kind::typeMismatch},
        {"true", Kind::typeMismatch},
        {"[1]", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
    });
}

TEST(StrictCoding, NumbersAcceptAnyFiniteJSONNumber)
{
    // 18446744073709551615 decodes to the nearest double, while 1e400 overflows a double and is
    // rejected as dataCorrupted.
    checkRows<double>({
        {"1", 1.0},
        {"-0.5", -0.5},
        {"1e-3", 0.001},
        {"18446744073709551615", 18446744073709551615.0},
        {"1e400", Kind::dataCorrupted},
        {"\"1.5\"", Kind::typeMismatch},
        {"false", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
    });
}

TEST(StrictCoding, TextsAndBooleansAreNotConverted)
{
    // The empty JSON string compares equal to QString(), because Qt treats null and empty strings
    // as equal.
    checkRows<QString>({
        {"\"caf\\u00e9\"", QStringLiteral("café")},
        {"\"\"", QString()},
        {"1", Kind::typeMismatch},
        {"{}", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
    });
    checkRows<bool>({
        {"true", true},
        {"false", false},
        {"1", Kind::typeMismatch},
        {"\"true\"", Kind::typeMismatch},
        {"null", Kind::valueNotFound},
    });
}

TEST(StrictCoding, MalformedTextIsCorruptedDataAtTheRoot)
{
    // These texts are empty, unclosed, have a trailing comma, lack a colon, contain an invalid
    // UTF-8 byte, or cut a literal short. Each is rejected before any member is entered, so the
    // path stays empty.
    for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "\"\xff\"", "nul"}) {
        SCOPED_TRACE(text);
        try {
            JSON::parse(QByteArray(text));
            FAIL() << "parsed";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), Kind::dataCorrupted);
            EXPECT_TRUE(error.codingPath().isEmpty());
        }
    }
}

// Input may hold tokens: an error names the kind, the path and the byte, never the text.
TEST(StrictCoding, DecodingErrorsNeverQuoteTheInput)
{
    const QByteArray secret = "s3cretT0ken";
    const auto object = [](const QByteArray& tokenText) {
        return QByteArray(R"({"id": 7, "access_token": ")") + tokenText;
    };
    struct Case {
        const char* name;
        QByteArray text;
        bool syntax;
    };
    const Case cases[] = {
        {"cut inside the token", object(secret), true},
        {"control character", object(secret.left(5) + '\x01' + secret.mid(5) + "\"}"), true},
        {"bad escape", object(secret.left(5) + "\\q" + secret.mid(5) + "\"}"), true},
        {"invalid UTF-8", object(secret.left(5) + "\xff" + secret.mid(5) + "\"}"), true},
        {"bare word", secret, true},
        {"number out of range", R"({"id": 7, "access_token": 98765432109876543210123})", false},
    };
    const QByteArray digits = "98765432109876543210123";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            JSON::decode<QMap<QString, qint64>>(c.text);
            FAIL() << "decoded";
        } catch (const DecodingError& error) {
            const QString description = error.description();
            // Every 4-byte window of both texts is checked, so even a partial quote fails. The
            // 11-byte secret gives 8 windows and the 23 digits give 20.
            for (const QByteArray& quoted : {secret, digits}) {
                for (qsizetype at = 0; at + 4 <= quoted.size(); ++at)
                    EXPECT_FALSE(description.contains(QString::fromLatin1(quoted.mid(at, 4))))
                        << description.toStdString();
            }
            // Syntax failures are reported at the root by byte offset. The out-of-range number is
            // excluded here because it fails while decoding a member.
            if (c.syntax) {
                EXPECT_TRUE(error.codingPath().isEmpty());
                EXPECT_TRUE(description.contains(QStringLiteral("at byte "))) << description.toStdString();
            }
        }
    }
}

TEST(StrictCoding, ErrorsCarryTheirCodingPath)
{
    try {
        // The third element of b is a string, so integer decoding fails at index 2, after a and
        // the first two elements of b have decoded.
        JSON::decode<QMap<QString, QList<qint64>>>(QByteArray(R"({"a": [1], "b": [1, 2, "x"]})"));
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), Kind::typeMismatch);
        EXPECT_EQ(JSON::codingPathText(error.codingPath()), QStringLiteral("b[2]"));
        EXPECT_EQ(error.codingPath().last().intValue, 2);
        EXPECT_EQ(error.description(),
                  QStringLiteral("typeMismatch at b[2]: Expected an integer but found string instead."));
        EXPECT_EQ(error.typeName(), QStringLiteral("DecodingError"));
    }

    // A missing key ends the path; a null one is valueNotFound under its own key.
    const JSON::Value doc = JSON::parse(R"({"outer": {"present": null}})");
    const JSON::Reader root(doc);
    const JSON::ObjectReader object = root.object();
    const JSON::Value& inner = doc.at("outer");
    // A Reader built with root as parent and the key "outer" prefixes that key to every path below
    // it. This is what makes the path read outer.absent.
    const JSON::Reader innerReader(inner, root, std::string_view("outer"));
    const JSON::ObjectReader innerObject = innerReader.object();
    try {
        innerObject.required<QString>("absent");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), Kind::keyNotFound);
        EXPECT_EQ(JSON::codingPathText(error.codingPath()), QStringLiteral("outer.absent"));
    }
    try {
        innerObject.required<QString>("present");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), Kind::valueNotFound);
        EXPECT_EQ(JSON::codingPathText(error.codingPath()), QStringLiteral("outer.present"));
    }
    // optional gives nullopt for both a null and an absent member, whereas required tells them
    // apart as valueNotFound and keyNotFound.
    EXPECT_EQ(innerObject.optional<QString>("present"), std::nullopt);
    EXPECT_EQ(innerObject.optional<QString>("absent"), std::nullopt);
    EXPECT_TRUE(object.contains("outer"));
}

TEST(StrictCoding, NonFiniteNumbersCannotBeWritten)
{
    for (double number : {std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()}) {
        // Infinity and NaN are refused both as a lone value and inside a list, so the check
        // reaches nested elements.
        EXPECT_THROW(JSON::encode(number), JSON::EncodingError);
        EXPECT_THROW(JSON::encode(QList<double>{1.0, number}), JSON::EncodingError);
    }
    // The sign of negative zero must survive the round trip.
    EXPECT_EQ(JSON::parse(JSON::encode(QList<double>{1.5, -0.0})), JSON::parse("[1.5, -0.0]"));
}

TEST(StrictCoding, SetsKeepRepeatedElementsOnce)
{
    // The repeated "b" collapses into one element. The encoded form must parse equal to ["a",
    // "b"], so its element order is checked as well.
    const auto set = JSON::decode<QSet<QString>>(QByteArray(R"(["b", "a", "b"])"));
    EXPECT_EQ(set, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(JSON::parse(JSON::encode(set)), JSON::parse(R"(["a", "b"])"));
}

TEST(StrictCoding, ShortTextsReadExactlyWhateverWasReadBefore)
{
    // Short texts are shared between reads; collisions and near-equal texts must not mix.
    QList<QString> texts;
    // The 3000 distinct short texts are followed by near-equal pairs: precomposed and decomposed
    // é, 16 against 17 characters, and t1 and t10 repeated. Decoding the same text twice checks
    // that the first read leaves nothing that alters the second.
    for (int i = 0; i < 3000; ++i)
        texts.append(QStringLiteral("t%1").arg(i));
    texts.append({QStringLiteral("é"), QStringLiteral("e\u0301"), QString(), QStringLiteral("sixteen-chars-ok"),
                  QStringLiteral("seventeen-chars-x"), QStringLiteral("t1"), QStringLiteral("t10")});
    const QByteArray text = JSON::encode(texts);
    EXPECT_EQ(JSON::decode<QList<QString>>(text), texts);
    EXPECT_EQ(JSON::decode<QList<QString>>(text), texts);
}

TEST(StrictCoding, DeepNestingIsCorruptedDataNotACrash)
{
    // A million levels must fail as dataCorrupted rather than exhausting the stack.
    const int levels = 1'000'000;
    const QByteArray arrays = QByteArray(levels, '[') + QByteArray(levels, ']');
    const QByteArray objects = QByteArray("{\"a\":").repeated(levels) + "1" + QByteArray(levels, '}');
    for (const QByteArray& text : {arrays, objects}) {
        try {
            JSON::parse(text);
            FAIL() << "parsed";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), Kind::dataCorrupted);
        }
    }

    // The figure itself: 512 levels are read, 513 are not; brackets inside strings
    // do not count.
    for (const auto& [levels, accepted] : {std::pair{512, true}, std::pair{513, false}}) {
        SCOPED_TRACE(levels);
        const QByteArray nestedArrays = QByteArray(levels, '[') + QByteArray(levels, ']');
        // levels - 1 wrappers around an innermost {} make exactly levels objects. For example, 512
        // gives 511 wrappers plus {}, which is 512 objects.
        const QByteArray nestedObjects = QByteArray("{\"a\":").repeated(levels - 1) + "{}" + QByteArray(levels - 1, '}');
        for (const QByteArray& text : {nestedArrays, nestedObjects}) {
            if (accepted)
                EXPECT_NO_THROW(JSON::parse(text));
            else
                EXPECT_THROW(JSON::parse(text), DecodingError);
        }
    }
    // The 10,000 brackets sit inside a string whose escaped quote does not close it, so the text
    // nests only one level deep.
    EXPECT_NO_THROW(JSON::parse("[\"" + QByteArray(10'000, '[') + "\\\"\"]"));
}
