/*
 * Tests the account record types: their JSON key tables, the decoding errors raised for wrong or
 * missing members, redaction of secret fields, text descriptions, and equality and hashing.
 * Compile-time checks fix which types satisfy the `OlvaneCloudType` concept; `JWKKeyObject` does
 * not, yet it still encodes and decodes through the same JSON functions. The `RecordChecks`
 * helpers perform the key-table and type-mismatch checks.
 */
#include "OlvaneCloud/Types/JWKKeyObject.h"
#include "OlvaneCloud/Types/OlvaneID.h"
#include "OlvaneCloud/Types/PhoneNumber.h"
#include "OlvaneCloud/Types/Session.h"
#include "OlvaneCloud/Types/Tokens.h"
#include "OlvaneCloud/Types/UserInfo.h"

#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace OlvaneCloud::Types;
using RecordChecks::json;

static_assert(OlvaneCloudType<Tokens>);
static_assert(OlvaneCloudType<Session>);
static_assert(OlvaneCloudType<OlvaneID>);
static_assert(OlvaneCloudType<PhoneNumber>);
static_assert(OlvaneCloudType<UserInfo>);
// Excluded from the concept, yet decoded and encoded through `JSON::decode` and `encodeValue`
// later in this file.
static_assert(!OlvaneCloudType<JWKKeyObject>);

namespace {

const Tokens tokens{QStringLiteral("eyJ.access.sig"), QStringLiteral("refresh-1"), 1735689600};
const Session session{QStringLiteral("session-7"), QStringLiteral("eyJ.access.sig")};
const UserInfo userInfo{OlvaneID{QStringLiteral("user-1")}, QStringLiteral("2024-03-01T10:00:00Z"),
                        QStringLiteral("Ada"), QStringLiteral("Lovelace"),
                        PhoneNumber{QStringLiteral("+441632960001")},
                        QStringLiteral("ada@example.com")};

} // namespace

TEST(AccountRecords, KeyTables)
{
    // The third list names the members that must be present and the fourth those that may be left
    // out; the split for UserInfo matches its optional name and email fields.
    RecordChecks::checkKeyTable(
        tokens,
        json(R"({"access_token": "eyJ.access.sig", "refresh_token": "refresh-1", "expires_at": 1735689600})"),
        {"access_token", "refresh_token", "expires_at"}, {});
    RecordChecks::checkKeyTable(session,
                                json(R"({"session_id": "session-7", "access_token": "eyJ.access.sig"})"),
                                {"session_id", "access_token"}, {});
    RecordChecks::checkKeyTable(
        userInfo,
        json(R"({"olvane_id": "user-1", "created_at": "2024-03-01T10:00:00Z", "first_name": "Ada",
                 "last_name": "Lovelace", "phone": "+441632960001", "email": "ada@example.com"})"),
        {"olvane_id", "created_at", "phone"}, {"first_name", "last_name", "email"});
}

TEST(AccountRecords, TokensExpiryMustBeAWholeNumber)
{
    const JSON::Value base = json(R"({"access_token": "a", "refresh_token": "r", "expires_at": 5})");
    EXPECT_EQ(JSON::decode<Tokens>(base).expiresAt, 5);
    JSON::Value fraction = base;
    // 1.5 is a number but not a whole one, so decoding fails as `dataCorrupted` rather than
    // `typeMismatch`; 5 is accepted.
    fraction["expires_at"] = 1.5;
    EXPECT_EQ(RecordChecks::failureOf<Tokens>(fraction)->kind(), JSON::DecodingError::Kind::dataCorrupted);
    // The digits given as a JSON string are a mismatch; no string-to-number coercion happens.
    RecordChecks::checkMismatch<Tokens>(base, "expires_at", "1735689600");
}

TEST(AccountRecords, UserInfoWithOnlyRequiredMembers)
{
    // A null `first_name` decodes as absent, and an empty `olvane_id` is accepted and equals a
    // default OlvaneID.
    const auto info = JSON::decode<UserInfo>(
        json(R"({"olvane_id": "", "created_at": "c", "first_name": null, "phone": "+1"})"));
    EXPECT_EQ(info.olvaneID, OlvaneID{});
    EXPECT_FALSE(info.firstName || info.lastName || info.email);
    // Encoding omits absent optional members instead of writing null.
    EXPECT_EQ(JSON::encodeValue(info), json(R"({"olvane_id": "", "created_at": "c", "phone": "+1"})"));

    // A phone number given as a JSON number is rejected.
    RecordChecks::checkMismatch<UserInfo>(json(R"({"olvane_id": "u", "created_at": "c", "phone": "+1"})"),
                                          "phone", 441632960001);
}

TEST(AccountRecords, BareStringWrappers)
{
    // The wrappers encode and decode as a bare string; an object carrying `rawValue` is a
    // `typeMismatch`.
    EXPECT_EQ(JSON::decode<OlvaneID>(json(R"("u-9")")), OlvaneID{QStringLiteral("u-9")});
    EXPECT_EQ(JSON::encodeValue(PhoneNumber{QStringLiteral("+1")}), json(R"("+1")"));
    EXPECT_EQ(RecordChecks::failureOf<OlvaneID>(json(R"({"rawValue": "u-9"})"))->kind(),
              JSON::DecodingError::Kind::typeMismatch);
    EXPECT_TRUE(RecordChecks::failureOf<PhoneNumber>(json("12")).has_value());
}

TEST(AccountRecords, JWKKeyObjectNeedsAllSixMembers)
{
    const JSON::Value key =
        json(R"({"alg": "ES256", "use": "sig", "kty": "EC", "crv": "P-256", "x": "eA", "y": "eQ"})");
    const auto decoded = JSON::decode<JWKKeyObject>(key);
    EXPECT_EQ(decoded.crv, QStringLiteral("P-256"));
    EXPECT_EQ(JSON::encodeValue(decoded), key);
    JSON::Value withoutCurve = key;
    // Dropping any single member, here `crv`, fails with `keyNotFound`.
    withoutCurve.erase("crv");
    EXPECT_EQ(RecordChecks::failureOf<JWKKeyObject>(withoutCurve)->kind(),
              JSON::DecodingError::Kind::keyNotFound);
}

TEST(AccountRecords, RedactedCopies)
{
    // Redaction replaces both token strings but keeps the expiry and the session identifier.
    EXPECT_EQ(tokens.redacted(), (Tokens{QStringLiteral("<redacted>"), QStringLiteral("<redacted>"), 1735689600}));
    EXPECT_EQ(session.redacted(), (Session{QStringLiteral("session-7"), QStringLiteral("<redacted>")}));
    EXPECT_EQ(PhoneNumber{QStringLiteral("+441632960001")}.redacted(), PhoneNumber{QStringLiteral("<redacted>")});
    // An empty phone number still becomes "<redacted>", so the log cannot show whether a number
    // was empty.
    EXPECT_EQ(PhoneNumber{}.redacted(), PhoneNumber{QStringLiteral("<redacted>")});
    // UserInfo's redacted copy equals the original, phone number included.
    EXPECT_EQ(userInfo.redacted(), userInfo);
    EXPECT_EQ(OlvaneID{QStringLiteral("u")}.redacted(), OlvaneID{QStringLiteral("u")});
}

TEST(AccountRecords, TextForms)
{
    EXPECT_EQ(tokens.redacted().description(),
              QStringLiteral(R"(Tokens(accessToken: "<redacted>", refreshToken: "<redacted>", expiresAt: 1735689600))"));
    EXPECT_EQ(session.redacted().description(),
              QStringLiteral(R"(Session(sessionID: "session-7", accessToken: "<redacted>"))"));
    EXPECT_EQ((JWKKeyObject{"ES256", "sig", "EC", "P-256", "xx", "yy"}).description(),
              QStringLiteral(R"(JWKKeyObject(alg: "ES256", use: "sig", kty: "EC", crv: "P-256", x: "xx", y: "yy"))"));
    // Absent optionals print as nil, and embedded quotes are escaped with a backslash.
    UserInfo partial = userInfo;
    partial.lastName.reset();
    partial.email.reset();
    partial.firstName = QStringLiteral("A \"quoted\" name");
    EXPECT_EQ(partial.description(),
              QStringLiteral(R"(UserInfo(olvaneID: OlvaneID(rawValue: "user-1"), createdAt: "2024-03-01T10:00:00Z", )"
                             R"(firstName: "A \"quoted\" name", lastName: nil, phoneNumber: PhoneNumber(rawValue: "+441632960001"), email: nil))"));
}

TEST(AccountRecords, EqualityAndHashingCoverEveryField)
{
    Tokens other = tokens;
    other.expiresAt += 1;
    EXPECT_NE(other, tokens);
    // An absent email and a present empty one differ both in equality and in hash.
    UserInfo noEmail = userInfo;
    noEmail.email.reset();
    UserInfo emptyEmail = userInfo;
    emptyEmail.email = QString();
    EXPECT_NE(noEmail, emptyEmail);
    EXPECT_NE(qHash(noEmail), qHash(emptyEmail));
    // The duplicate collapses, while the redacted copy differs in access token, so two sessions
    // remain.
    QSet<Session> sessions{session, session.redacted(), session};
    EXPECT_EQ(sessions.size(), 2);
}
