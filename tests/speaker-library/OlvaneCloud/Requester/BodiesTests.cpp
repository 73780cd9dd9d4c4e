/*
 * Checks the JSON that the request bodies encode to and the JSON that the response types accept.
 * Each body is encoded with JSON::encode and parsed back with nlohmann, so comparisons are between
 * JSON values, not text order or spacing. Responses are decoded with JSON::decode, which must
 * throw DecodingError on a missing, null or wrongly typed member and on text that is not JSON.
 */
#include "../CloudTestHelpers.h"

#include "OlvaneCloud/Requester/AppLogsRequest.h"
#include "OlvaneCloud/Requester/AppLogsResponse.h"
#include "OlvaneCloud/Requester/BondingEndBody.h"
#include "OlvaneCloud/Requester/BondingStartBody.h"
#include "OlvaneCloud/Requester/ConfirmVerificationCodeBody.h"
#include "OlvaneCloud/Requester/CreatePlaceBody.h"
#include "OlvaneCloud/Requester/CreateRoomBody.h"
#include "OlvaneCloud/Requester/DeleteAccountBody.h"
#include "OlvaneCloud/Requester/EmptyBody.h"
#include "OlvaneCloud/Requester/MigrateAuthBody.h"
#include "OlvaneCloud/Requester/PlaceNodraBody.h"
#include "OlvaneCloud/Requester/SendVerificationCodeBody.h"
#include "OlvaneCloud/Requester/ServerErrorResponse.h"
#include "OlvaneCloud/Requester/StartDebugSessionResponse.h"
#include "OlvaneCloud/Requester/UpdateReferenceCircleBody.h"
#include "OlvaneCloud/Requester/UpdateRoomPositionBody.h"
#include "OlvaneCloud/Requester/UpdateTokensBody.h"
#include "OlvaneCloud/Requester/UploadCrashReportBody.h"
#include "OlvaneCloud/Requester/UploadLogsBody.h"

#include <gtest/gtest.h>

#include <limits>

using namespace CloudTests;
using Requester = OlvaneCloudRequester;
using json = nlohmann::json;

namespace {

const OlvaneCloud::Types::PhoneNumber phone{QStringLiteral("+15555550100")};
const OlvaneCloud::Types::JWKKeyObject key{"ES256", "sig", "EC", "P-256", "xx", "yy"};
// The form the JWK must take wherever a body includes it.
const json keyJSON = {{"alg", "ES256"}, {"use", "sig"}, {"kty", "EC"},
                      {"crv", "P-256"}, {"x", "xx"},    {"y", "yy"}};

// Goes through text and back, so an extra member, a wrong name or a wrong type shows up as a
// difference.
template <typename Body>
json written(const Body& body)
{
    return parsed(JSON::encode(body));
}

// Optional keys absent from a body are left out entirely rather than written as null, as the two
// without-key rows show. The bonding bodies use full URL strings as member names.
TEST(RequestBodies, EveryBodyWritesExactlyItsMembers)
{
    const struct {
        const char* name;
        json actual;
        json expected;
    } rows[] = {
        {"SendVerificationCodeBody", written(Requester::SendVerificationCodeBody{phone}),
         {{"phone_number", "+15555550100"}}},
        {"ConfirmVerificationCodeBody without key",
         written(Requester::ConfirmVerificationCodeBody{phone, "123456", std::nullopt}),
         {{"phone_number", "+15555550100"}, {"verification_code", "123456"}}},
        {"ConfirmVerificationCodeBody with key",
         written(Requester::ConfirmVerificationCodeBody{phone, "123456", key}),
         {{"phone_number", "+15555550100"}, {"verification_code", "123456"}, {"client_public_key", keyJSON}}},
        {"MigrateAuthBody", written(Requester::MigrateAuthBody{"refresh", key}),
         {{"refresh_token", "refresh"}, {"client_public_key", keyJSON}}},
        {"MigrateAuthBody without key", written(Requester::MigrateAuthBody{"refresh", std::nullopt}),
         {{"refresh_token", "refresh"}}},
        {"UpdateTokensBody", written(Requester::UpdateTokensBody{"refresh"}), {{"refresh_token", "refresh"}}},
        {"DeleteAccountBody", written(Requester::DeleteAccountBody{phone, ""}),
         {{"phone_number", "+15555550100"}, {"verification_code", ""}}},
        {"CreatePlaceBody", written(Requester::CreatePlaceBody{"Home", 0, -3}),
         {{"name", "Home"}, {"lat", 0}, {"long", -3}}},
        {"UpdateRoomPositionBody", written(Requester::UpdateRoomPositionBody{0.5, -1.25, 2, "r1"}),
         {{"x", 0.5}, {"y", -1.25}, {"scale", 2.0}, {"room_id", "r1"}}},
        {"CreateRoomBody", written(Requester::CreateRoomBody{"Kitchen"}), {{"name", "Kitchen"}}},
        {"PlaceNodraBody", written(Requester::PlaceNodraBody{"SN1"}), {{"serial_number", "SN1"}}},
        {"UpdateReferenceCircleBody",
         written(Requester::UpdateReferenceCircleBody{OlvaneCloud::Types::Room::ReferenceCircle{1, 2, 3, 0}}),
         {{"reference_circle", {{"x_m", 1.0}, {"y_m", 2.0}, {"radius_m", 3.0}, {"rotation_deg", 0.0}}}}},
        {"BondingStartBody", written(Requester::BondingStartBody{"device"}),
         {{"https://olvane.com/spec/device_token", "device"}}},
        {"BondingEndBody", written(Requester::BondingEndBody{"bonding"}),
         {{"https://olvane.com/spec/bonding_token_device", "bonding"}}},
        {"AppLogsRequest", written(Requester::AppLogsRequest{"d1", "dev"}),
         {{"session_id", "d1"}, {"device_id", "dev"}}},
        {"UploadCrashReportBody", written(Requester::UploadCrashReportBody{"report"}),
         {{"crash_report", "report"}}},
        {"UploadLogsBody", written(Requester::UploadLogsBody{"d1", "dev", "lines"}),
         {{"session_id", "d1"}, {"device_id", "dev"}, {"logs", "lines"}}},
        {"EmptyBody", written(Requester::EmptyBody{}), json::object()},
    };
    // Each row carries a name so that a failing comparison says which body it came from.
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// nlohmann counts 0 and 0.0 as equal, so the table above cannot tell them apart. Here lat and long
// holding 0 must come out as JSON integers, and the phone number as a string rather than a number.
TEST(RequestBodies, WholeNumbersAreWrittenWithoutFraction)
{
    const QByteArray text = JSON::encode(Requester::CreatePlaceBody{"Home", 0, 0});
    const json document = parsed(text);
    EXPECT_TRUE(document["lat"].is_number_integer());
    EXPECT_TRUE(document["long"].is_number_integer());
    EXPECT_TRUE(parsed(JSON::encode(Requester::SendVerificationCodeBody{phone}))["phone_number"].is_string());
}

// Infinity and NaN have no JSON form, so encoding throws EncodingError instead of writing text
// that would not parse. The third check shows this also holds for a value nested in the reference
// circle.
TEST(RequestBodies, NonFiniteNumbersCannotBeWritten)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(JSON::encode(Requester::UpdateRoomPositionBody{infinity, 0, 1, "r"}), JSON::EncodingError);
    EXPECT_THROW(JSON::encode(Requester::UpdateRoomPositionBody{0, 0, nan, "r"}), JSON::EncodingError);
    EXPECT_THROW(JSON::encode(Requester::UpdateReferenceCircleBody{
                     OlvaneCloud::Types::Room::ReferenceCircle{0, 0, infinity, 0}}),
                 JSON::EncodingError);
}

// Extra members such as code are ignored, and an empty message decodes to an empty QString. A
// missing, null or numeric message, an array, empty text or text that is not JSON all throw
// DecodingError.
TEST(ResponseBodies, TheErrorBodyNeedsAStringMessage)
{
    EXPECT_EQ(JSON::decode<Requester::ServerErrorResponse>(QByteArray(R"({"message":"gone","code":3})")).message,
              QStringLiteral("gone"));
    EXPECT_EQ(JSON::decode<Requester::ServerErrorResponse>(QByteArray(R"({"message":""})")).message, QString());
    for (const char* body : {R"({})", R"({"message":null})", R"({"message":5})", R"(["message"])", "", "oops"})
        EXPECT_THROW(JSON::decode<Requester::ServerErrorResponse>(QByteArray(body)), JSON::DecodingError) << body;
}

// session_id must be a string. presigned_upload_url must be a non-empty string that forms a valid
// URL, so an empty string or a space in the host is refused, alongside missing, null and numeric
// values.
TEST(ResponseBodies, TheDebugSessionAndUploadAnswersAreStrict)
{
    EXPECT_EQ(JSON::decode<Requester::StartDebugSessionResponse>(QByteArray(R"({"session_id":"d1"})")).sessionID,
              QStringLiteral("d1"));
    EXPECT_THROW(JSON::decode<Requester::StartDebugSessionResponse>(QByteArray(R"({"session_id":7})")),
                 JSON::DecodingError);

    EXPECT_EQ(JSON::decode<Requester::AppLogsResponse>(
                  QByteArray(R"({"presigned_upload_url":"https://uploads.example/x?sig=1"})"))
                  .presignedUploadURL,
              QUrl(QStringLiteral("https://uploads.example/x?sig=1")));
    for (const char* body : {R"({})", R"({"presigned_upload_url":null})", R"({"presigned_upload_url":1})",
                             R"({"presigned_upload_url":""})", R"({"presigned_upload_url":"http://a b/"})"}) {
        EXPECT_THROW(JSON::decode<Requester::AppLogsResponse>(QByteArray(body)), JSON::DecodingError) << body;
    }
}

} // namespace
