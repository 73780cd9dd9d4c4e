/*
 * Checks how the AccessToken constructor turns a JWT text into a subject and an expiry, and which
 * malformed inputs it rejects with which exception. decodeOutcome maps each construction onto one
 * of three outcomes, so a table of texts can be checked in one loop. A TokenDecodeError means the
 * text could not be split or base64url-decoded. A JSON::DecodingError means the decoded payload
 * did not hold the expected object. The first test fixes the ordinary path; the second walks the
 * table and then reads one subject back.
 */
#include "TokenTestSupport.h"

#include "JSON/DecodingError.h"
#include "OlvaneCloud/AccessTokens/AccessToken.h"

#include <gtest/gtest.h>

using TokenTests::base64URL;

namespace {

// These are the only three ways construction is expected to end; any other exception escapes
// decodeOutcome and fails the test.
enum class Outcome { decodes, invalidJWT, decodingError };

Outcome decodeOutcome(const QString& jwt)
{
    try {
        // The token is built only so that its constructor runs; it is discarded once no exception
        // was thrown.
        AccessToken token(jwt);
        return Outcome::decodes;
    } catch (const AccessToken::TokenDecodeError&) {
        return Outcome::invalidJWT;
    } catch (const JSON::DecodingError&) {
        return Outcome::decodingError;
    }
}

} // namespace

TEST(AccessToken, ReadsSubjectAndExpiryAndKeepsTheTextAsGiven)
{
    const QString jwt = TokenTests::accessToken(QStringLiteral("user-1"), 1'700'000'000);
    const AccessToken token(jwt);
    EXPECT_EQ(token.olvaneID().rawValue, QStringLiteral("user-1"));
    EXPECT_EQ(token.expiration(), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    // The stored text must equal the input character for character, not a re-encoding of it.
    EXPECT_EQ(token.jwtRepresentation(), jwt);

    // Long expired: still a token; nobody compares the expiry with the clock.
    EXPECT_EQ(AccessToken(TokenTests::accessToken(QStringLiteral("u"), 1)).expiration(),
              QDateTime::fromSecsSinceEpoch(1, Qt::UTC));
}

TEST(AccessToken, DecodesOnlyThePayloadPieceWithAStrictDecoder)
{
    const QString payload = base64URL(R"({"sub":"u1","exp":1700000000})");
    // "a~~~???" gives both URL-alphabet characters and a length of 2 modulo 4.
    QString oneOver = payload;
    // Appends 'A' until the length is 1 modulo 4, so a length of 40 would grow to 41; the table
    // expects that length to be rejected.
    while (oneOver.size() % 4 != 1)
        oneOver += u'A';
    const QString urlAlphabet = QStringLiteral("eyJzdWIiOiJhfn5-Pz8_IiwiZXhwIjoxNzAwMDAwMDAwfQ");
    const struct {
        QString jwt;
        Outcome expected;
    } cases[] = {
        {QStringLiteral("header.") + payload, Outcome::decodes},              // two pieces
        {QStringLiteral("h.") + payload + QStringLiteral(".s.x.y"), Outcome::decodes}, // five
        {QStringLiteral(".") + urlAlphabet + u'.', Outcome::decodes},
        {payload, Outcome::invalidJWT},                                        // no "."
        {QString(), Outcome::invalidJWT},
        {QStringLiteral("h.") + oneOver + u'.', Outcome::invalidJWT},          // 1 mod 4
        {QStringLiteral("h.") + payload.left(8) + u'!' + payload.mid(9) + u'.', Outcome::invalidJWT},
        {QStringLiteral("h.") + payload.left(8) + u'\n' + payload.mid(8) + u'.', Outcome::invalidJWT},
        {QStringLiteral("h.") + payload.left(8) + u'=' + payload.mid(9) + u'.', Outcome::invalidJWT},
        {QStringLiteral("h..s"), Outcome::decodingError},                     // empty payload
        {QStringLiteral("h.") + base64URL("not json") + u'.', Outcome::decodingError},
        {QStringLiteral("h.") + base64URL(R"({"sub":"u1"})") + u'.', Outcome::decodingError},
        {QStringLiteral("h.") + base64URL(R"({"sub":"u1","exp":"1700000000"})") + u'.',
         Outcome::decodingError},
        {QStringLiteral("h.") + base64URL(R"({"sub":"u1","exp":1.5})") + u'.', Outcome::decodingError},
        {QStringLiteral("h.") + base64URL(R"({"sub":7,"exp":1})") + u'.', Outcome::decodingError},
        {QStringLiteral("h.") + base64URL(R"([1,2])") + u'.', Outcome::decodingError},
        {QStringLiteral("h.") + base64URL(R"({"sub":"u1","exp":1,"extra":{}})") + u'.',
         Outcome::decodes},
    };
    // Each row's JWT text goes into the failure message, so a failing row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(decodeOutcome(c.jwt), c.expected) << c.jwt.toStdString();

    // With a single '.' and no signature piece the text still decodes, and the subject comes back
    // with its URL-alphabet characters intact.
    EXPECT_EQ(AccessToken(QStringLiteral(".") + urlAlphabet).olvaneID().rawValue,
              QStringLiteral("a~~~???"));
}
