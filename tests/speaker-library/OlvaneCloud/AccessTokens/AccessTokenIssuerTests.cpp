/*
 * Tests AccessTokenIssuer against an HTTP handler the test answers by hand, a scoped keychain, and
 * the issuer's captured log. Each issue runs as a detached coroutine that writes into a shared
 * Outcome. A test can therefore start several callers, step the event loop, and inspect the
 * requests received before releasing an answer. The tests cover how concurrent callers share one
 * refresh and which failures sign out: a 400 or a signing failure does, others do not. They also
 * cover the refresh-token strategy with its storage, and how invalidate and tokenWasRejected
 * affect the cache and the refresh slot.
 */
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "TokenTestSupport.h"

#include "Core/DetachedTask.h"
#include "Errors/URLError.h"
#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/AuthTokenError.h"
#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/KeychainItems.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Requester/InternalError.h"
#include "Security/CryptoError.h"

#include <gtest/gtest.h>

using TokenTests::GatedHTTPHandler;
using TokenTests::InMemoryTokenStorage;
using Environment = OlvaneCloud::ServiceHandlers::Environment;

namespace {

// Installed while statics are initialized, so it is in place before any test builds an issuer.
const bool logCaptureInstalled = TestSupport::LogCapture::install();
// The label whose lines the fixture's log collects.
const QString issuerLabel = QStringLiteral("com.olvane.NodraTower.AccessTokenIssuer");

// Result of one issueToken caller: token on success, error on failure, done set after either.
struct Outcome {
    std::optional<AccessToken> token;
    std::exception_ptr error;
    bool done = false;

    // Empty when the caller got no token, so a failed outcome never equals an expected user.
    QString subject() const { return token ? token->olvaneID().rawValue : QString(); }
};

// Catches everything so done is set on failure too; without that, a failing caller would leave the
// test's waitUntil running out its limit.
QCoro::Task<void> collect(std::shared_ptr<AccessTokenIssuer> issuer, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->token.emplace(co_await issuer->issueToken());
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// The coroutine holds its own copy of outcome, so a caller whose result the test ignores still has
// somewhere to write. The error handler is empty because collect catches the issuer's errors
// itself.
std::shared_ptr<Outcome> startIssue(const std::shared_ptr<AccessTokenIssuer>& issuer)
{
    auto outcome = std::make_shared<Outcome>();
    Core::runDetached(collect(issuer, outcome), {});
    return outcome;
}

// The server's status when the error is an InternalError, nullopt for any other error.
std::optional<qint64> serverStatus(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OlvaneCloudRequester::InternalError& e) {
        return e.errorCode();
    } catch (...) {
        return std::nullopt;
    }
}

// True only when the error is an Error or derives from it.
template <typename Error>
bool failsWith(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

class AccessTokenIssuerTest : public testing::Test {
protected:
    // Drains the handler, then runs queued work, so nothing started by this test resumes during
    // the next.
    void TearDown() override
    {
        http->drain();
        TestSupport::processEvents();
    }

    // With a key, wraps it in an AuthTokenIssuer and confirms it; without one, confirms a
    // provisional issuer. Either way the user is "user-1", and sessions are numbered from
    // "session-1".
    std::shared_ptr<AuthTokenIssuer> confirmedDeviceKey(std::unique_ptr<SigningKey> key = {})
    {
        // Every key gets a session of its own, so each has its own keychain item.
        const QString sessionID = QStringLiteral("session-%1").arg(++m_sessions);
        if (key) {
            auto issuer = std::make_shared<AuthTokenIssuer>(std::move(key));
            issuer->confirm(QStringLiteral("user-1"), sessionID);
            return issuer;
        }
        ProvisionalAuthTokenIssuer provisional;
        return provisional.confirm(QStringLiteral("user-1"), sessionID);
    }

    // Takes the fixture's http at the time of the call, so a test that swaps http must make its
    // issuer afterwards.
    std::shared_ptr<AccessTokenIssuer> makeIssuer(AccessTokenStrategy strategy)
    {
        return AccessTokenIssuer::create(std::move(strategy), http, Environment::test);
    }
    std::shared_ptr<AccessTokenIssuer> makeAuthTokenIssuer()
    {
        return makeIssuer(AccessTokenStrategy::authToken(confirmedDeviceKey()));
    }

    // Renders entries as "function: message", the form the tests match, for example
    // "refreshToken(): Starting new task".
    QStringList issuerLog() const
    {
        QStringList lines;
        for (const auto& entry : log.entries())
            lines << entry.function + QStringLiteral(": ") + entry.message;
        return lines;
    }

    TestSupport::ScopedKeychain keychain;
    std::shared_ptr<GatedHTTPHandler> http = std::make_shared<GatedHTTPHandler>();
    TestSupport::LogCapture log{issuerLabel};

private:
    // Counts device keys made so far, which numbers the session IDs.
    int m_sessions = 0;
};

// A device key whose every signature throws, so no auth token can be signed with it; it stores
// nothing and has an empty public key.
class FailingKey : public SigningKey {
public:
    void storeInKeychain(const QString&) const override {}
    Security::P256PublicKey publicKey() const override { return Security::P256PublicKey({}); }
    QByteArray signature(const QByteArray&) const override
    {
        throw Security::CryptoError(Security::CryptoError::Case::underlyingFailure);
    }
};

} // namespace

TEST_F(AccessTokenIssuerTest, TenCallersWithAnEmptyCacheShareOneRefresh)
{
    const auto issuer = makeAuthTokenIssuer();
    QList<std::shared_ptr<Outcome>> outcomes;
    // All ten start before the loop turns, so none can find a finished refresh and all must meet
    // the one under way.
    for (int i = 0; i < 10; ++i)
        outcomes << startIssue(issuer);
    TestSupport::processEvents();
    ASSERT_EQ(http->received.size(), 1);

    // The token request trades a device-signed auth token and carries nothing else.
    const HTTPRequest& request = http->received.first();
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.url.path(), QStringLiteral("/v1/user/login/new_token"));
    const auto authorization = request.headerFields.value(QStringLiteral("Authorization"));
    ASSERT_TRUE(authorization);
    ASSERT_TRUE(authorization->startsWith(QStringLiteral("Bearer ")));
    // Two dots mean the bearer value has three dot-separated parts, the shape of a signed token.
    EXPECT_EQ(authorization->count(u'.'), 2);

    http->answerSession(QStringLiteral("user-1"));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->done; });
    }));
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome->subject(), QStringLiteral("user-1"));
    const QStringList lines = issuerLog();
    // One caller starts the task and the other nine join it, yet each of the ten logs its own new
    // token, and signing happens once.
    EXPECT_EQ(lines.count(QStringLiteral("refreshToken(): Starting new task")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("refreshToken(): Using existing task")), 9);
    EXPECT_EQ(lines.count(QStringLiteral("issueToken(): Got new token")), 10);
    EXPECT_EQ(lines.count(QStringLiteral("refreshTokenWithIssuer(_:handler:): Issuing auth token")), 1);

    // From now on the cache answers.
    const auto cached = startIssue(issuer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cached->done; }));
    EXPECT_EQ(cached->subject(), QStringLiteral("user-1"));
    // Answering from the cache leaves the cached token intact.
    const auto cachedAgain = startIssue(issuer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cachedAgain->done; }));
    EXPECT_EQ(cachedAgain->subject(), QStringLiteral("user-1"));
    // Neither cached answer sent a request.
    EXPECT_EQ(http->received.size(), 1);
}

TEST_F(AccessTokenIssuerTest, ARefreshAnswered400FailsEveryWaiterAndRunsTheCallbacksForEach)
{
    const auto issuer = makeAuthTokenIssuer();
    QStringList calls;
    issuer->addSignOutCallback([&] { calls << QStringLiteral("first"); });
    issuer->addSignOutCallback([&] { calls << QStringLiteral("second"); });

    QList<std::shared_ptr<Outcome>> outcomes{startIssue(issuer), startIssue(issuer), startIssue(issuer)};
    TestSupport::processEvents();
    // Cleared once the request is out, so only lines from the failure onward are counted.
    log.clear();
    http->answer(400, R"({"message":"credentials refused"})");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcomes.last()->done; }));
    for (const auto& outcome : outcomes)
        EXPECT_EQ(serverStatus(outcome->error), 400);

    const QString failure = QStringLiteral("issueToken(): Error refreshing token: ")
        + Core::describe(OlvaneCloudRequester::InternalError::serverResponse(
            400, QStringLiteral("credentials refused")));
    const QStringList perWaiter{
        failure,
        QStringLiteral("shouldSignOutFollowingError(_:): Received a 400 while attempting to issue new token"),
        QStringLiteral("issueToken(): Signing out"),
    };
    EXPECT_EQ(issuerLog().filter(QStringLiteral("issueToken(): E")).size(), 3);
    // The first waiter's three lines appear together in this order, and the counts around this
    // check show all three waiters logged them.
    EXPECT_EQ(issuerLog().mid(issuerLog().indexOf(failure), 3), perWaiter);
    EXPECT_EQ(issuerLog().count(QStringLiteral("issueToken(): Signing out")), 3);

    // Each waiter runs the whole list once, in order, in a task of its own.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls.size() == 6; }));
    // Three waiters times two callbacks make six calls, each waiter running first then second.
    EXPECT_EQ(calls, (QStringList{"first", "second", "first", "second", "first", "second"}));

    // The failed refresh left the slot empty: the next caller starts a new one.
    startIssue(issuer);
    TestSupport::processEvents();
    // A second request shows the failed refresh is no longer there to be shared.
    EXPECT_EQ(http->received.size(), 2);
}

TEST_F(AccessTokenIssuerTest, ADeviceKeyThatCannotSignSignsTheAccountOutWithoutARequest)
{
    const auto issuer =
        makeIssuer(AccessTokenStrategy::authToken(confirmedDeviceKey(std::make_unique<FailingKey>())));
    int signOuts = 0;
    issuer->addSignOutCallback([&] { ++signOuts; });
    const auto outcome = startIssue(issuer);
    // Waits for both, since the sign-out callbacks run in a task of their own and may come after
    // the caller's failure.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->done && signOuts == 1; }));
    EXPECT_TRUE(failsWith<AuthTokenError>(outcome->error));
    // Signing failed before any request could be built.
    EXPECT_TRUE(http->received.isEmpty());
    EXPECT_TRUE(issuerLog().contains(QStringLiteral(
        "shouldSignOutFollowingError(_:): Encountered a signing error while issuing an auth token")));
}

TEST_F(AccessTokenIssuerTest, OtherFailuresReachTheCallersWithoutSigningOut)
{
    const struct {
        const char* name;
        std::function<void(GatedHTTPHandler&)> answer;
    } cases[] = {
        {"401", [](GatedHTTPHandler& h) { h.answer(401); }},
        {"403", [](GatedHTTPHandler& h) { h.answer(403); }},
        {"500", [](GatedHTTPHandler& h) { h.answer(500); }},
        {"transport", [](GatedHTTPHandler& h) { h.fail(URLError(URLError::timedOut)); }},
        {"undecodable token", [](GatedHTTPHandler& h) {
             // This answer has no dot-separated parts, so it cannot be decoded as a token.
             h.answer(200, R"({"session_id":"s","access_token":"no-dots"})");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drains the previous case's handler and makes a new one before the issuer, which takes
        // http when it is created.
        http->drain();
        http = std::make_shared<GatedHTTPHandler>();
        const auto issuer = makeAuthTokenIssuer();
        int signOuts = 0;
        issuer->addSignOutCallback([&] { ++signOuts; });
        log.clear();
        const auto outcome = startIssue(issuer);
        TestSupport::processEvents();
        // Exactly one request waits for the case's answer.
        ASSERT_EQ(http->pendingCount(), 1);
        c.answer(*http);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
        EXPECT_TRUE(outcome->error);
        // Lets any queued sign-out callback run before counting, so a late sign-out is not missed.
        TestSupport::processEvents();
        EXPECT_EQ(signOuts, 0);
        EXPECT_FALSE(issuerLog().contains(QStringLiteral("issueToken(): Signing out")));
    }
}

TEST_F(AccessTokenIssuerTest, RefreshTokenStrategyTradesTheStoredRefreshTokenAndStoresTheNewSet)
{
    // Tokens hold the access token, the refresh token and the expiry, in that order, as the
    // comparison with the answer's fields shows.
    const OlvaneCloud::Types::Tokens stored{TokenTests::accessToken(QStringLiteral("user-1"), 1),
                                            QStringLiteral("refresh-1"), 1};
    const auto storage = std::make_shared<InMemoryTokenStorage>(stored);
    const auto issuer = makeIssuer(AccessTokenStrategy::refreshToken(storage));

    // The stored token seeds the cache, although it expired long ago.
    auto outcome = startIssue(issuer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->token->jwtRepresentation(), stored.accessToken);
    // Served without a request, expiry notwithstanding.
    EXPECT_TRUE(http->received.isEmpty());

    // Rejecting the cached token is what forces the trade.
    issuer->tokenWasRejected();
    outcome = startIssue(issuer);
    TestSupport::processEvents();
    ASSERT_EQ(http->received.size(), 1);
    // No "/v1" prefix here, unlike the auth-token path, and the body holds only the stored refresh
    // token.
    EXPECT_EQ(http->received.first().url.path(), QStringLiteral("/user/login/new_tokens"));
    EXPECT_EQ(nlohmann::json::parse(http->received.first().body->toStdString()),
              nlohmann::json::parse(R"({"refresh_token":"refresh-1"})"));
    const QString fresh = TokenTests::accessToken(QStringLiteral("user-1"), 1'900'000'000);
    const nlohmann::json answer = {
        {"access_token", fresh.toStdString()}, {"refresh_token", "refresh-2"}, {"expires_at", 42}};
    http->answer(200, QByteArray::fromStdString(answer.dump()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->token->jwtRepresentation(), fresh);
    // All three answer fields replace the stored set, expires_at kept as sent.
    EXPECT_EQ(storage->tokens(), (OlvaneCloud::Types::Tokens{fresh, QStringLiteral("refresh-2"), 42}));
}

TEST_F(AccessTokenIssuerTest, RefreshTokenStrategyWithoutStoredTokensNeverSignsOut)
{
    const auto storage = std::make_shared<InMemoryTokenStorage>();
    const auto issuer = makeIssuer(AccessTokenStrategy::refreshToken(storage));
    int signOuts = 0;
    issuer->addSignOutCallback([&] { ++signOuts; });
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto outcome = startIssue(issuer);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
        // Each attempt fails with AccessTokenError and sends no request.
        EXPECT_TRUE(failsWith<AccessTokenIssuer::AccessTokenError>(outcome->error));
    }
    TestSupport::processEvents();
    EXPECT_EQ(signOuts, 0);
    EXPECT_TRUE(http->received.isEmpty());
    EXPECT_TRUE(issuerLog().contains(
        QStringLiteral("refreshTokenWithStorage(_:handler:): Refresh token is missing")));
}

TEST_F(AccessTokenIssuerTest, AStoredTokenThatDoesNotDecodeLeavesTheCacheEmptySilently)
{
    const auto storage = std::make_shared<InMemoryTokenStorage>(
        OlvaneCloud::Types::Tokens{QStringLiteral("garbage"), QStringLiteral("refresh-1"), 1});
    const auto issuer = makeIssuer(AccessTokenStrategy::refreshToken(storage));
    // Building the issuer reads the storage, and a token that fails to decode logs nothing.
    EXPECT_TRUE(log.entries().isEmpty());
    startIssue(issuer);
    TestSupport::processEvents();
    // With the cache empty, the first caller goes straight to a refresh.
    EXPECT_EQ(http->received.size(), 1);
}

TEST_F(AccessTokenIssuerTest, ATokenRejectedDuringARefreshIsReplacedByTheRefreshResult)
{
    const auto issuer = makeAuthTokenIssuer();
    const auto outcome = startIssue(issuer);
    TestSupport::processEvents();
    // The rejection comes while the refresh request is still pending, and the refresh result still
    // fills the cache.
    issuer->tokenWasRejected();
    http->answerSession(QStringLiteral("user-1"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
    const auto cached = startIssue(issuer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cached->done; }));
    // The later caller gets the refreshed token from the cache, with no second request.
    EXPECT_EQ(cached->token->jwtRepresentation(), outcome->token->jwtRepresentation());
    EXPECT_EQ(http->received.size(), 1);
}

// A waiter that resumes after a newer refresh has started must leave that refresh in
// its slot; otherwise a third caller starts a second refresh beside it.
TEST_F(AccessTokenIssuerTest, ALateWaiterOfAnOldRefreshDoesNotClearANewerOne)
{
    const auto issuer = makeAuthTokenIssuer();
    auto afterFirst = std::make_shared<Outcome>();
    auto first = std::make_shared<Outcome>();
    // The first waiter's caller reacts at once: its token is rejected and it asks again.
    Core::runDetached(
        [](std::shared_ptr<AccessTokenIssuer> issuer, std::shared_ptr<Outcome> first,
           std::shared_ptr<Outcome> afterFirst) -> QCoro::Task<void> {
            first->token.emplace(co_await issuer->issueToken());
            first->done = true;
            // Right after receiving its token this coroutine rejects it and asks again, which
            // starts the second refresh.
            issuer->tokenWasRejected();
            co_await collect(issuer, afterFirst);
        }(issuer, first, afterFirst),
        {});
    // Starts before the loop turns, so it joins the first refresh.
    const auto second = startIssue(issuer);
    TestSupport::processEvents();
    ASSERT_EQ(http->received.size(), 1);

    http->answerSession(QStringLiteral("first"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return first->done && second->done; }));
    ASSERT_EQ(http->received.size(), 2); // the first caller's new refresh is under way

    // The second waiter stored the old token; it is rejected too, and a new caller
    // must join the refresh under way instead of starting another.
    issuer->tokenWasRejected();
    const auto third = startIssue(issuer);
    TestSupport::processEvents();
    // The third caller joined the refresh under way: still two requests in all, one of them
    // pending.
    EXPECT_EQ(http->received.size(), 2);
    EXPECT_EQ(http->pendingCount(), 1);

    http->answerSession(QStringLiteral("second"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return afterFirst->done && third->done; }));
    // Both the first caller's retry and the third caller get the second refresh's token.
    EXPECT_EQ(afterFirst->subject(), QStringLiteral("second"));
    EXPECT_EQ(third->subject(), QStringLiteral("second"));
}

TEST_F(AccessTokenIssuerTest, InvalidateForgetsTheCredentialsButKeepsTheCachedToken)
{
    // Refresh-token strategy: the stored set is removed.
    const auto storage = std::make_shared<InMemoryTokenStorage>(OlvaneCloud::Types::Tokens{
        TokenTests::accessToken(QStringLiteral("user-1")), QStringLiteral("refresh-1"), 1});
    const auto legacy = makeIssuer(AccessTokenStrategy::refreshToken(storage));
    // Invalidate clears the stored set but not the cache, so the next caller still gets user-1
    // without a request.
    legacy->invalidate();
    EXPECT_FALSE(storage->tokens());
    auto outcome = startIssue(legacy);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->subject(), QStringLiteral("user-1"));

    // Auth-token strategy: the device key's item is deleted.
    const auto issuer = makeAuthTokenIssuer();
    // Confirming the device key stored exactly one keychain item.
    ASSERT_EQ(keychain->count(), 1);
    issuer->invalidate();
    EXPECT_EQ(keychain->count(), 0);

    // A device key that was never confirmed: logged, not thrown.
    ProvisionalAuthTokenIssuer unconfirmed;
    log.clear();
    makeIssuer(AccessTokenStrategy::authToken(unconfirmed.issuer()))->invalidate();
    // Invalidating an unconfirmed key logs this one line and throws nothing.
    EXPECT_EQ(issuerLog(), QStringList{QStringLiteral(
                               "invalidate(): Error invalidating token issuer: internalError")});
}
