/*
 * Checks the set-up messages on their own. Each request's toJSON writes exactly its type tag and
 * members; redacted copies replace passphrases and tokens with "<redacted>"; and JSON::decode
 * reads an answer by its own members, throwing JSON::DecodingError when one is missing, null or of
 * another type. Small helpers parse literal JSON text and decode a type, or report whether
 * decoding fails, so most cases fit in one table row. Result codes are checked both ways against
 * their texts, and the result answer template is checked to take its type tag from the request it
 * answers.
 */
#include "NodraBluetooth/Messages/BondingResultTokenRequest.h"
#include "NodraBluetooth/Messages/BondingTokenDeviceAuthRequest.h"
#include "NodraBluetooth/Messages/BondingTokenDeviceAuthResponse.h"
#include "NodraBluetooth/Messages/ConnectWiFiRequest.h"
#include "NodraBluetooth/Messages/DeviceTokenResponse.h"
#include "NodraBluetooth/Messages/KeyExchangeRequest.h"
#include "NodraBluetooth/Messages/KeyExchangeResponse.h"
#include "NodraBluetooth/Messages/NodraStateResponse.h"
#include "NodraBluetooth/Messages/RemoveWiFiRequest.h"
#include "NodraBluetooth/Messages/ResultResponse.h"
#include "NodraBluetooth/Messages/ScanWiFiResponse.h"
#include "NodraBluetooth/Messages/TypeOnlyRequest.h"

#include <gtest/gtest.h>

#include <functional>

using namespace NodraBluetooth::Messages;
using JSON::Value;

namespace {

// Parses the expected text into a value, so the comparisons are between JSON values, not written
// strings.
Value json(const char* text)
{
    return Value::parse(text);
}

// Decodes the bytes of the literal text. A mismatch surfaces as the decoder's exception.
template <typename T>
T read(const char* text)
{
    return JSON::decode<T>(QByteArray(text));
}

// Returns true only for a JSON::DecodingError. A successful read returns false, and any other
// exception type propagates and fails the test.
template <typename T>
bool readFails(const char* text)
{
    try {
        read<T>(text);
    } catch (const JSON::DecodingError&) {
        return true;
    }
    return false;
}

} // namespace

// Optional members of ConnectWiFiRequest are written only when set. The second conn row shows that
// false and an empty string still count as set and are written.
TEST(SetupMessages, RequestsWriteExactlyTheirMembers)
{
    const struct {
        const char* name;
        Value written;
        Value expected;
    } cases[] = {
        {"hello", SayHelloRequest().toJSON(), json(R"({"req":"hello"})")},
        {"removeall", RemoveAllWiFiRequest().toJSON(), json(R"({"req":"removeall"})")},
        {"devicetoken", DeviceTokenRequest().toJSON(), json(R"({"req":"devicetoken"})")},
        {"state", NodraStateRequest().toJSON(), json(R"({"req":"state"})")},
        {"keyex", KeyExchangeRequest("PEM").toJSON(), json(R"({"req":"keyex","pubkey":"PEM"})")},
        {"bondtokenauth", BondingTokenDeviceAuthRequest("b").toJSON(), json(R"({"req":"bondtokenauth","bondtoken":"b"})")},
        {"bondresult", BondingResultTokenRequest("t").toJSON(), json(R"({"req":"bondresult","token":"t"})")},
        {"remove", RemoveWiFiRequest("Home").toJSON(), json(R"({"req":"remove","s":"Home"})")},
        {"conn without optionals", ConnectWiFiRequest("Home", "pw").toJSON(),
         json(R"({"req":"conn","s":"Home","pass":"pw"})")},
        {"conn with false and empty optionals", ConnectWiFiRequest("Home", "pw", false, QString("")).toJSON(),
         json(R"({"req":"conn","s":"Home","pass":"pw","ishidden":false,"sec":""})")},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.written, row.expected) << row.name;
    // encode writes compact text with no spaces, so the bytes can be compared directly.
    EXPECT_EQ(JSON::encode(SayHelloRequest()), QByteArray(R"({"req":"hello"})"));
}

// The redacted copies keep every non-secret member unchanged, so the logs still show the network
// name, the hidden flag and the security type.
TEST(SetupMessages, LoggedCopiesHidePassPhrasesAndTokens)
{
    const ConnectWiFiRequest connect("Home", "secret-pass", true, QString("wpa2"));
    EXPECT_EQ(connect.redacted().toJSON(),
              json(R"({"req":"conn","s":"Home","pass":"<redacted>","ishidden":true,"sec":"wpa2"})"));
    // The description is checked too, since logs may print it rather than the JSON.
    EXPECT_FALSE(connect.redacted().description().contains("secret-pass"));

    EXPECT_EQ(BondingTokenDeviceAuthRequest("bond-secret").redacted().toJSON(),
              json(R"({"req":"bondtokenauth","bondtoken":"<redacted>"})"));
    EXPECT_EQ(BondingResultTokenRequest("executed-secret").redacted().toJSON(),
              json(R"({"req":"bondresult","token":"<redacted>"})"));
    EXPECT_EQ(DeviceTokenResponse{"device-secret"}.redacted().description(),
              QString(R"(DeviceTokenResponse(token: "<redacted>"))"));
    EXPECT_EQ(BondingTokenDeviceAuthResponse{"answer-secret"}.redacted().token, QString("<redacted>"));

    // Nothing secret in the others: their copies write the same JSON.
    EXPECT_EQ(SayHelloRequest().redacted().toJSON(), SayHelloRequest().toJSON());
    // Requests without secrets must produce identical copies; a public key in PEM is not treated
    // as secret.
    EXPECT_EQ(KeyExchangeRequest("PEM").redacted().toJSON(), KeyExchangeRequest("PEM").toJSON());
    EXPECT_EQ(RemoveWiFiRequest("Home").redacted().toJSON(), RemoveWiFiRequest("Home").toJSON());
}

// Unknown members such as "extra" are ignored, and the "rsp" tag is not checked: "other" still
// reads as a key exchange answer. The text "alrdyconn" maps to alreadyConnected.
TEST(SetupMessages, AnswersReadTheirOwnMembersOnly)
{
    EXPECT_EQ(read<DeviceTokenResponse>(R"({"rsp":"devicetoken","token":"t","extra":[1,2]})").token, QString("t"));
    EXPECT_EQ(read<KeyExchangeResponse>(R"({"rsp":"other","pubkey":"PEM"})").pubkey, QString("PEM"));
    EXPECT_EQ(read<ResultResponse<SayHelloRequest>>(R"({"rsp":"hello","res":"alrdyconn"})").result,
              ResultCode::alreadyConnected);

    // "u" is optional: when missing or null it reads as nullopt, and only an explicit boolean is
    // kept.
    const ScanWiFiResponse scan =
        read<ScanWiFiResponse>(R"({"nets":[{"s":"A","l":-40,"f":2412},{"s":"B","l":-70,"f":5180,"u":null},)"
                               R"({"s":"C","l":-80,"f":5200,"u":true}]})");
    ASSERT_EQ(scan.networks.size(), 3);
    EXPECT_EQ(scan.networks[0].isUnprotected, std::nullopt);
    EXPECT_EQ(scan.networks[1].isUnprotected, std::nullopt);
    EXPECT_EQ(scan.networks[2].isUnprotected, std::optional<bool>(true));
    EXPECT_EQ(scan.networks[1].frequency, 5180);
    // An empty network list is valid, whereas a missing "nets" fails below.
    EXPECT_TRUE(read<ScanWiFiResponse>(R"({"nets":[]})").networks.isEmpty());

    // Every member of the state answer is present here, since each is required, as the loop in the
    // next test shows.
    const NodraStateResponse state = read<NodraStateResponse>(
        R"({"protover":"1","build":"b","name":"n","s":"Home","sn":"1234","iscon":true,"ipwifi":"10.0.0.2","ipeth":""})");
    EXPECT_TRUE(state.wiFiConnected);
    EXPECT_EQ(state.serialNumber, QString("1234"));
}

TEST(SetupMessages, AnswersThatDoNotFitFailToRead)
{
    const struct {
        const char* name;
        std::function<bool()> fails;
    } cases[] = {
        {"token missing", [] { return readFails<DeviceTokenResponse>(R"({"rsp":"devicetoken"})"); }},
        {"token null", [] { return readFails<DeviceTokenResponse>(R"({"token":null})"); }},
        {"token a number", [] { return readFails<DeviceTokenResponse>(R"({"token":7})"); }},
        {"not an object", [] { return readFails<DeviceTokenResponse>(R"(["token"])"); }},
        {"no res", [] { return readFails<ResultResponse<SayHelloRequest>>(R"({"rsp":"hello"})"); }},
        {"res in other letter case", [] { return readFails<ResultResponse<SayHelloRequest>>(R"({"res":"NoErr"})"); }},
        {"res outside the table", [] { return readFails<ResultResponse<SayHelloRequest>>(R"({"res":"fine"})"); }},
        {"nets missing", [] { return readFails<ScanWiFiResponse>(R"({})"); }},
        {"one bad network", [] { return readFails<ScanWiFiResponse>(R"({"nets":[{"s":"A","l":1,"f":2},{"s":"B"}]})"); }},
        {"u of another type", [] { return readFails<ScanWiFiResponse>(R"({"nets":[{"s":"A","l":1,"f":2,"u":"yes"}]})"); }},
        {"iscon as text",
         [] {
             // "iscon" given as the text "true" rather than a boolean must fail; no conversion
             // between types is made.
             return readFails<NodraStateResponse>(R"({"protover":"1","build":"b","name":"n","s":"s","sn":"1",)"
                                                  R"("iscon":"true","ipwifi":"","ipeth":""})");
         }},
    };
    // Each row runs its decode inside its own lambda, so one row's exception cannot skip the
    // others.
    for (const auto& row : cases)
        EXPECT_TRUE(row.fails()) << row.name;

    // Each of the state's eight members is required.
    const Value complete = json(
        R"({"protover":"1","build":"b","name":"n","s":"s","sn":"1","iscon":false,"ipwifi":"","ipeth":""})");
    // Removing one key at a time from an otherwise complete object must make decoding throw each
    // time, so no member of the eight is optional.
    for (const auto& [key, value] : complete.items()) {
        Value partial = complete;
        partial.erase(key);
        EXPECT_THROW(JSON::decode<NodraStateResponse>(partial), JSON::DecodingError) << key;
    }
}

// The table follows the enum's order, so position index must equal the code's integer value, and
// each of the 14 texts must map to its code and back.
TEST(SetupMessages, ResultCodesReadAndWriteAsTheirTexts)
{
    const char* const texts[] = {"noerr",   "prserr",  "invsize", "invreq",    "invarg", "invssid", "badssid",
                                 "invpass", "badpass", "passreq", "alrdyconn", "opout",  "opabrt",  "unknerr"};
    for (int index = 0; index < 14; ++index) {
        const auto code = resultCodeFromText(QString::fromLatin1(texts[index]));
        ASSERT_TRUE(code) << texts[index];
        EXPECT_EQ(int(*code), index);
        EXPECT_EQ(text(*code), QString::fromLatin1(texts[index]));
    }
    // A wrong code is reported without repeating what the speaker sent.
    try {
        // An unknown code must fail to decode, and the error description must not repeat the
        // received text.
        read<ResultResponse<SayHelloRequest>>(R"({"res":"leaked-text"})");
        FAIL() << "read";
    } catch (const JSON::DecodingError& error) {
        EXPECT_FALSE(error.description().contains("leaked-text")) << error.description().toStdString();
    }
}

// A result answer's type tag is its request's tag, for example "remove" for RemoveWiFiRequest, and
// typeName spells out the template argument.
TEST(SetupMessages, ResultAnswersAnnounceThemselvesWithTheirRequestsType)
{
    EXPECT_STREQ(ResultResponse<RemoveWiFiRequest>::responseType, "remove");
    EXPECT_STREQ(ResultResponse<BondingResultTokenRequest>::responseType, "bondresult");
    EXPECT_STREQ(ResultResponse<SayHelloRequest>::responseType, "hello");
    EXPECT_EQ(ResultResponse<SayHelloRequest>::typeName(), QString("ResultResponse<SayHelloRequest>"));
}

// Decoding a request does not check its "req" text. An explicit null and a missing optional both
// read as nullopt.
TEST(SetupMessages, RequestTypeTextIsReadWithoutCheck)
{
    EXPECT_EQ(read<SayHelloRequest>(R"({"req":"other"})").req, QString("other"));
    const ConnectWiFiRequest connect = read<ConnectWiFiRequest>(R"({"req":"conn","s":"A","pass":"p","ishidden":null})");
    EXPECT_EQ(connect.isHidden, std::nullopt);
    EXPECT_EQ(connect.security, std::nullopt);
}
