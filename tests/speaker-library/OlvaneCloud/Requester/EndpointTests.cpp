/*
 * Checks the path that each endpoint builds and how identifiers are placed in it. path() gives the
 * readable form with identifiers as given, while encodedPath() gives the bytes for the wire, with
 * each identifier percent-encoded into a single segment. Identifiers that cannot form a valid URL
 * make encodedPath throw InternalError.
 */
#include "OlvaneCloud/Requester/Endpoint.h"
#include "OlvaneCloud/Requester/InternalError.h"

#include <gtest/gtest.h>

using Endpoint = OlvaneCloudRequester::Endpoint;
using InternalError = OlvaneCloudRequester::InternalError;

namespace {

// For plain identifiers both forms are the same text. Some endpoints share a path, such as places
// and createPlace, or deleteRoom and updateRoom.
TEST(Endpoint, EveryResourceHasItsPath)
{
    const struct {
        Endpoint endpoint;
        const char* path;
    } rows[] = {
        {Endpoint::sendVerificationCode(), "/user/login/send_verification_code"},
        {Endpoint::confirmVerificationCode(), "/user/login/confirm"},
        {Endpoint::newToken(), "/v1/user/login/new_token"},
        {Endpoint::updateTokens(), "/user/login/new_tokens"},
        {Endpoint::migrateAuth(), "/v1/user/login/new_tokens"},
        {Endpoint::userInfo(), "/user/info"},
        {Endpoint::deleteAccount(), "/v1/user"},
        {Endpoint::userPreferences(), "/v1/user/preferences"},
        {Endpoint::places(), "/places"},
        {Endpoint::createPlace(), "/places"},
        {Endpoint::deletePlace("p1"), "/places/p1"},
        {Endpoint::updateRoomPositions("p1"), "/places/p1/rooms_positions"},
        {Endpoint::createRoom("p1"), "/places/p1/rooms"},
        {Endpoint::deleteRoom("p1", "r1"), "/places/p1/rooms/r1"},
        {Endpoint::updateRoom("p1", "r1"), "/places/p1/rooms/r1"},
        {Endpoint::placeNodra("p1", "r1"), "/places/p1/rooms/r1/nodras"},
        {Endpoint::removeNodra("p1", "r1", "S1"), "/places/p1/rooms/r1/nodras/S1"},
        {Endpoint::bondingStart(), "/bonding/start"},
        {Endpoint::bondingEnd(), "/bonding/end"},
        {Endpoint::bonding("S1"), "/bonding/S1"},
        {Endpoint::startDebugSession(), "/v1/diagnostic/start_debug_session"},
        {Endpoint::appLogs(), "/v1/diagnostic/app_logs"},
        {Endpoint::uploadCrashReport(), "/v1/ios/mobile-crash-reports"},
        {Endpoint::uploadLogs(), "/v1/ios/logs"},
        {Endpoint::nodraRPC("S1"), "/v1/nodras/S1/rpc"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.endpoint.path(), QString::fromLatin1(row.path));
        EXPECT_EQ(row.endpoint.encodedPath(), QByteArray(row.path));
    }
}

// A slash, question mark, hash and percent are each escaped, so none can start a new segment,
// query or fragment. Non-ASCII text is encoded as UTF-8 first, so ü becomes the two bytes %C3%BC.
TEST(Endpoint, EachIdentifierIsExactlyOneSegmentOnTheWire)
{
    const Endpoint endpoint = Endpoint::removeNodra("a/b", "?#%", "x y");
    EXPECT_EQ(endpoint.path(), QStringLiteral("/places/a/b/rooms/?#%/nodras/x y"));
    EXPECT_EQ(endpoint.encodedPath(), QByteArray("/places/a%2Fb/rooms/%3F%23%25/nodras/x%20y"));
    EXPECT_EQ(Endpoint::bonding(QStringLiteral("ü")).encodedPath(), QByteArray("/bonding/%C3%BC"));
}

// An empty identifier would leave an empty segment, and . or .. would be read as dot segments that
// move the path, so encodedPath throws invalidURL for these. The check is on the whole segment,
// since ..a passes. When no error is thrown, the failure names the readable path.
TEST(Endpoint, DotSegmentsAndEmptyIdentifiersFormNoURL)
{
    for (const Endpoint& endpoint : {Endpoint::deletePlace(""), Endpoint::deleteRoom("p1", "."),
                                     Endpoint::removeNodra("p1", "r1", ".."), Endpoint::nodraRPC("")}) {
        try {
            endpoint.encodedPath();
            ADD_FAILURE() << endpoint.path().toStdString();
        } catch (const InternalError& error) {
            EXPECT_EQ(error.kind(), InternalError::Case::invalidURL);
        }
    }
    EXPECT_NO_THROW(Endpoint::deletePlace("..a").encodedPath());
}

} // namespace
