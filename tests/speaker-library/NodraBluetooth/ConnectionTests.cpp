/*
 * Runs a Connection against the simulated speaker on a SetupTest::Road, which joins the finder, a
 * fake central, a fake peripheral, the speaker and a manual clock. Commands go out either in
 * callback form, caught in an Outcome that is waited on, or as coroutines that
 * TestSupport::runTask drives to the end. onRequest changes how the speaker treats one request
 * type, and restoreDefaultAnswer undoes that. The tests cover result codes, answers that arrive in
 * pieces, device-token parsing, lost links, time-outs, threads, log redaction, and connection
 * lifetime when the radio reports inside the call.
 */
#include "SetupRoad.h"

#include "Errors/BluetoothError.h"
#include "NodraBluetooth/SetupProtocol.h"

#include <QThread>
#include <QTimer>

using namespace NodraBluetooth;
using SetupTest::Outcome;
using ChannelError = Channel::ChannelError;
using MethodError = Connection::MethodError;
using FinderError = NodraFinder::NodraFinderError;

namespace {

// Each test gets a new road, so speaker handlers and clock state never carry over between tests.
class ConnectionTest : public SetupTest::SetupTestBase {
protected:
    SetupTest::Road road;
};

// The speaker answers requests of the type with this object.
void answerWith(SetupTest::Road& road, const char* requestType, JSON::Value answer)
{
    // The answer is captured by value, because the handler runs after answerWith has returned.
    road.speaker->onRequest(requestType, [answer](TestSupport::SimulatedSpeaker& speaker, const JSON::Value&) {
        speaker.answer(answer);
    });
}

// Walks from discovery to Wi-Fi removal in the order the speaker expects. The results are
// collected in order so that the test can compare them as one list.
QCoro::Task<QStringList> walkTheWholeRoad(std::shared_ptr<NodraFinder> finder,
                                          std::shared_ptr<TestSupport::FakeCentral> central,
                                          std::shared_ptr<TestSupport::FakeGattPeripheral> peripheral)
{
    QStringList results;
    // The speaker advertises until someone looks for it.
    QTimer advertising;
    // Fires every millisecond but advertises only while a find is pending, so the advertisement
    // arrives after findNearbyNodra has started looking.
    QObject::connect(&advertising, &QTimer::timeout, [=] {
        if (finder->pendingRequestCount() > 0)
            central->advertise(peripheral, TestSupport::FakeCentral::manufacturerData(0));
    });
    advertising.start(1);
    const std::shared_ptr<Nodra> nodra = co_await finder->findNearbyNodra(std::nullopt, SetupPhase::factoryReset);
    advertising.stop();
    // Turns the callback form of connect into something a coroutine can await, by way of
    // Core::awaitCallback.
    std::function<void(Core::Completion<std::shared_ptr<Connection>>)> connect =
        [nodra](Core::Completion<std::shared_ptr<Connection>> done) { nodra->connect(std::move(done)); };
    const std::shared_ptr<Connection> connection =
        co_await Core::awaitCallback<std::shared_ptr<Connection>>(std::move(connect));
    results.append(connection->isConnected() ? "connected" : "not connected");
    co_await connection->sayHello();
    results.append(co_await connection->requestDeviceToken());
    // The speaker's default answer wraps the bonding token after an "answer:" prefix, and the
    // expected list at 188 mirrors that.
    results.append(co_await connection->authenticateBondingToken(TestSupport::markedSecret("bond-1")));
    co_await connection->sendBondingResult(TestSupport::markedSecret("executed-1"));
    co_await connection->removeWiFi("Home");
    results.append("removed");
    co_return results;
}

} // namespace

TEST_F(ConnectionTest, TheWholeSetUpRoadAgainstTheSimulatedSpeaker)
{
    const QStringList results = TestSupport::runTask(walkTheWholeRoad(road.finder, road.central, road.peripheral));
    EXPECT_EQ(results, (QStringList{"connected", TestSupport::markedSecret("device-token-1"),
                                    TestSupport::markedSecret("answer:" + TestSupport::markedSecret("bond-1")),
                                    "removed"}));
    EXPECT_EQ(road.speaker->bondingResults, QStringList{TestSupport::markedSecret("executed-1")});
    EXPECT_FALSE(road.speaker->knownNetworks.contains("Home"));

    QStringList requestTypes;
    for (const JSON::Value& request : road.speaker->requests)
        requestTypes.append(QString::fromStdString(request["req"]));
    // The key exchange goes first, and each later request appears exactly once, in call order.
    EXPECT_EQ(requestTypes, (QStringList{"keyex", "hello", "devicetoken", "bondtokenauth", "bondresult", "remove"}));
    // Index 3 is bondtokenauth and index 5 is remove, following the order above. The Wi-Fi name
    // travels under "s".
    EXPECT_EQ(QString::fromStdString(road.speaker->requests[3]["bondtoken"]), TestSupport::markedSecret("bond-1"));
    EXPECT_EQ(road.speaker->requests[5]["s"], "Home");
    EXPECT_TRUE(road.speaker->protocolErrors.isEmpty()) << road.speaker->protocolErrors.join("; ").toStdString();
    // Everything after the key exchange travelled sealed: base64 text that opens with
    // the session's key, where a frame in clear carries its JSON's braces.
    int sealedWrites = 0;
    for (const auto& [uuid, value] : road.peripheral->writes) {
        if (uuid != requestCharacteristicUUID())
            continue;
        ++sealedWrites;
        EXPECT_FALSE(value.contains('{'));
        EXPECT_TRUE(road.speaker->open(value).has_value());
    }
    // At least one sealed write for each of the five requests after the key exchange.
    EXPECT_GE(sealedWrites, 5);
}

TEST_F(ConnectionTest, ResultCodesOtherThanNoErrorFailTheCommand)
{
    const auto connection = road.connection();
    ASSERT_TRUE(connection);
    // Thirteen codes, every one except noerr, and each must surface as the same MethodError case.
    const char* const codes[] = {"prserr", "invsize", "invreq", "invarg",    "invssid", "badssid", "invpass",
                                 "badpass", "passreq", "alrdyconn", "opout", "opabrt",  "unknerr"};
    for (const char* code : codes) {
        answerWith(road, "hello", {{"rsp", "hello"}, {"res", code}});
        Outcome<void> hello;
        connection->sayHello(hello.callback());
        ASSERT_TRUE(hello.wait()) << code;
        EXPECT_EQ(hello.failure<MethodError>(), MethodError::Case::internalInconsistency) << code;
    }

    answerWith(road, "hello", {{"rsp", "hello"}, {"res", "noerr"}});
    Outcome<void> hello;
    connection->sayHello(hello.callback());
    ASSERT_TRUE(hello.wait());
    EXPECT_TRUE(hello.succeeded());

    answerWith(road, "hello", {{"rsp", "hello"}, {"res", "maybe"}});
    Outcome<void> unknown;
    connection->sayHello(unknown.callback());
    ASSERT_TRUE(unknown.wait());
    // A code outside the known set fails JSON decoding instead of being read as a refusal.
    EXPECT_TRUE(unknown.failedWith<JSON::DecodingError>()) << "an unknown code is bad data, not a refusal";

    answerWith(road, "bondresult", {{"rsp", "bondresult"}, {"res", "opabrt"}});
    Outcome<void> bonding;
    connection->sendBondingResult("executed", bonding.callback());
    ASSERT_TRUE(bonding.wait());
    EXPECT_EQ(bonding.failure<MethodError>(), MethodError::Case::internalInconsistency);

    // The answer names a different response type from the request, which the channel rejects
    // before any result code is looked at.
    answerWith(road, "remove", {{"rsp", "hello"}, {"res", "noerr"}});
    try {
        TestSupport::runTask(connection->removeWiFi("Home"));
        ADD_FAILURE() << "removeWiFi answered with another type";
    } catch (const ChannelError& error) {
        EXPECT_EQ(error.errorCase(), ChannelError::Case::unexpectedResponse);
    }
    // With the handler cleared, the speaker's own handling of remove applies, and the test expects
    // a network it does not hold to end in MethodError.
    road.speaker->onRequest("remove", nullptr);
    EXPECT_THROW(TestSupport::runTask(connection->removeWiFi("Unknown network")), MethodError);
}

TEST_F(ConnectionTest, ALateAnswerInManyPiecesStillCompletesTheRequest)
{
    const auto connection = road.connection();
    ASSERT_TRUE(connection);
    // The handler does nothing, so the request stays unanswered.
    road.speaker->onRequest("bondtokenauth", [](TestSupport::SimulatedSpeaker&, const JSON::Value&) {});
    Outcome<QString> answer;
    connection->authenticateBondingToken("bond", answer.callback());
    // road.clock is never released in this test, so the time limit cannot run out while events are
    // processed.
    TestSupport::processEvents();
    EXPECT_FALSE(answer.arrived()) << "nothing gives up on a speaker that takes its time";

    // The 300-character token alone spans 43 pieces of 7 bytes, and these must be put back
    // together before the request completes.
    road.speaker->pieceSize = 7;
    road.speaker->answer(JSON::Value{{"rsp", "bondtokenauth"}, {"token", std::string(300, 't')}});
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(answer.value(), QString(300, u't'));
}

TEST_F(ConnectionTest, TheDeviceTokenIsReadFromTheSpeakersTokenText)
{
    const auto connection = road.connection();
    ASSERT_TRUE(connection);
    // The device token is read from the member with this exact full key, origin included.
    const std::string key = "https://olvane.com/spec/device_token";
    const struct {
        const char* name;
        std::string tokenText;
        std::optional<QString> deviceToken;
    } cases[] = {
        {"object with other members", JSON::Value{{"exp", 1}, {key, "the-token"}, {"iss", "x"}}.dump(), "the-token"},
        {"not JSON", "the-token", std::nullopt},
        {"a number under the key", JSON::Value{{key, 7}}.dump(), std::nullopt},
        {"the key without origin", JSON::Value{{"/spec/device_token", "t"}}.dump(), std::nullopt},
        {"an array", "[1]", std::nullopt},
    };
    // A string under the exact key gives the token. Text that is not JSON, a number under the key,
    // the path without its origin and an array all fail as internalInconsistency.
    for (const auto& row : cases) {
        answerWith(road, "devicetoken", {{"rsp", "devicetoken"}, {"token", row.tokenText}});
        Outcome<QString> token;
        connection->requestDeviceToken(token.callback());
        ASSERT_TRUE(token.wait()) << row.name;
        if (row.deviceToken)
            EXPECT_EQ(token.value(), *row.deviceToken) << row.name;
        else
            EXPECT_EQ(token.failure<MethodError>(), MethodError::Case::internalInconsistency) << row.name;
    }

    // An empty bonding token comes back as an empty string, not as a failure.
    answerWith(road, "bondtokenauth", {{"rsp", "bondtokenauth"}, {"token", ""}});
    EXPECT_EQ(TestSupport::runTask(connection->authenticateBondingToken("bond")), QString());
}

TEST_F(ConnectionTest, ALostLinkFailsThePendingRequestAndTheOnesAfter)
{
    // A link dropped with an error passes that same BluetoothError on, still marked transient. A
    // link dropped with no error ends the request as a cancelled find.
    const struct {
        const char* name;
        std::exception_ptr error;
        std::function<bool(const Outcome<QString>&)> expected;
    } cases[] = {
        {"with the central's error", std::make_exception_ptr(BluetoothError(7)),
         [](const Outcome<QString>& outcome) {
             try {
                 std::rethrow_exception(outcome.result().error());
             } catch (const BluetoothError& error) {
                 return error.code() == 7 && error.isTransient();
             } catch (...) {
                 return false;
             }
         }},
        {"without an error", nullptr,
         [](const Outcome<QString>& outcome) {
             return outcome.failure<FinderError>() == FinderError::Case::cancelled;
         }},
    };
    for (const auto& row : cases) {
        // Each case uses its own road, because a dropped link cannot carry the next case.
        SetupTest::Road road;
        const auto connection = road.connection();
        ASSERT_TRUE(connection) << row.name;
        const std::exception_ptr error = row.error;
        road.speaker->onRequest("devicetoken", [error](TestSupport::SimulatedSpeaker& speaker, const JSON::Value&) {
            // The speaker drops the link in place of answering the device-token request.
            speaker.dropConnection(error);
        });
        Outcome<QString> token;
        connection->requestDeviceToken(token.callback());
        ASSERT_TRUE(token.wait()) << row.name;
        EXPECT_TRUE(row.expected(token)) << row.name;
        EXPECT_FALSE(connection->isConnected());

        // Once the link is gone, later requests fail as disconnected.
        Outcome<void> later;
        connection->sayHello(later.callback());
        ASSERT_TRUE(later.wait()) << row.name;
        EXPECT_EQ(later.failure<ChannelError>(), ChannelError::Case::disconnected) << row.name;
    }
}

TEST_F(ConnectionTest, TheAsynchronousFormsWriteOnTheMainThreadWhereverTheyAreAwaited)
{
    const auto connection = road.connection();
    ASSERT_TRUE(connection);
    QString token;
    // token is captured by reference, so it must outlive the worker run, which returns only after
    // talk has finished.
    std::function<QCoro::Task<void>()> talk = [connection, &token]() -> QCoro::Task<void> {
        co_await connection->sayHello();
        token = co_await connection->requestDeviceToken();
    };
    ASSERT_TRUE(SetupTest::runOnWorkerThread(talk));
    // The loop below requires that every write to the peripheral happened on the application's
    // main thread, even though the awaiting ran on a worker.
    EXPECT_EQ(token, road.speaker->deviceToken);
    ASSERT_FALSE(road.peripheral->writeThreads.isEmpty());
    for (QThread* thread : road.peripheral->writeThreads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST_F(ConnectionTest, TokensNeverReachTheLog)
{
    TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraBluetooth"));
    road.speaker->deviceToken = "device-secret";
    const auto connection = road.connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(TestSupport::runTask(connection->requestDeviceToken()), QString("device-secret"));
    EXPECT_EQ(TestSupport::runTask(connection->authenticateBondingToken("bond-secret")), TestSupport::markedSecret("answer:bond-secret"));
    TestSupport::runTask(connection->sendBondingResult("executed-secret"));
    // An answer of the wrong type is logged too.
    answerWith(road, "devicetoken", {{"rsp", "bondtokenauth"}, {"token", "stray-secret"}});
    EXPECT_THROW(TestSupport::runTask(connection->requestDeviceToken()), ChannelError);

    const QStringList messages = log.messages();
    const QString all = messages.join('\n');
    for (const char* secret : {"device-secret", "bond-secret", "executed-secret", "stray-secret"})
        EXPECT_FALSE(all.contains(secret)) << secret;
    // Requests, results and raw responses are all logged, with each token value swapped for
    // "<redacted>".
    EXPECT_TRUE(all.contains("request = BondingTokenDeviceAuthRequest(req: \"bondtokenauth\", bondtoken: \"<redacted>\")"));
    EXPECT_TRUE(all.contains("result = DeviceTokenResponse(token: \"<redacted>\")"));
    EXPECT_TRUE(all.contains(R"(Response: {"rsp":"bondtokenauth","token":"<redacted>"})"));
}

// The asynchronous forms are awaited on any thread, so the last owner of a connection
// may let go of it on a worker just as a time limit runs out on the main thread: the
// expiry's work finishes with everything it uses, which then goes away on the main
// thread.
TEST_F(ConnectionTest, ALastOwnerLettingGoOnAWorkerWaitsForAnExpiryAtWork)
{
    TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraBluetooth.Channel"));
    std::shared_ptr<Connection> owner = road.connection();
    ASSERT_TRUE(owner);
    // hello goes unanswered, so its time limit is what ends it.
    road.speaker->onRequest("hello", [](TestSupport::SimulatedSpeaker&, const JSON::Value&) {});
    // A weak_ptr follows the channel's lifetime without keeping it alive.
    const std::weak_ptr<Channel> channel = owner->channel();
    Outcome<void> hello;
    owner->sayHello(hello.callback());
    TestSupport::processEvents();

    std::unique_ptr<QThread> worker(QThread::create([&owner] { owner.reset(); }));
    std::optional<bool> channelLivedOn;
    // Runs while the expiry is logging on the main thread. The worker releases the last owner and
    // is joined right there, so the release happens in the middle of the expiry's work.
    // channelLivedOn makes the check run once only.
    log.onEntry([&](const TestSupport::LogEntry& entry) {
        if (!entry.message.startsWith(QLatin1String("No answer within")) || channelLivedOn)
            return;
        worker->start();
        worker->wait();
        channelLivedOn = !channel.expired();
    });
    // Releasing the manual clock lets the hello time limit run out.
    road.clock.releaseAll();
    ASSERT_TRUE(hello.wait());
    log.onEntry(nullptr);
    ASSERT_TRUE(channelLivedOn.has_value()) << "the time limit did not run out";
    EXPECT_TRUE(*channelLivedOn);
    EXPECT_EQ(hello.failure<ChannelError>(), ChannelError::Case::timedOut);
    // The channel is freed only after the expiry has finished, not while it was running.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return channel.expired(); }));
    // The connected peripheral went with it, and cancelled its link from the main thread.
    EXPECT_EQ(road.central->cancelsOnMainThread, QList<bool>{true});
    TestSupport::processEvents();
    // The time-out reports to the callback exactly once, even with the owner gone.
    EXPECT_EQ(hello.calls(), 1);
}

TEST_F(ConnectionTest, ARequestTheSpeakerLeavesUnansweredFailsWithATimeOut)
{
    const auto connection = road.connection();
    ASSERT_TRUE(connection);
    road.speaker->onRequest("hello", [](TestSupport::SimulatedSpeaker&, const JSON::Value&) {});
    Outcome<void> unanswered;
    connection->sayHello(unanswered.callback());
    TestSupport::processEvents();
    EXPECT_FALSE(unanswered.arrived());
    // Only releasing the clock ends the wait, so the time-out is the sole outcome.
    road.clock.releaseAll();
    ASSERT_TRUE(unanswered.wait());
    EXPECT_EQ(unanswered.failure<ChannelError>(), ChannelError::Case::timedOut);

    road.speaker->restoreDefaultAnswer("hello");
    Outcome<void> answered;
    connection->sayHello(answered.callback());
    ASSERT_TRUE(answered.wait());
    EXPECT_TRUE(answered.succeeded());
    // The later success does not call the earlier, timed-out callback a second time.
    EXPECT_EQ(unanswered.calls(), 1);
}

// Qt gives some answers inside the call that asked for them; the road still leads to
// a connection that carries requests, and a caller letting go of it ends the link.
TEST_F(ConnectionTest, TheSetUpRoadHoldsWhenTheRadioAnswersInsideTheCall)
{
    // The fakes report results synchronously inside the call that asked for them, instead of on a
    // later event.
    road.central->reportsInsideTheCall = true;
    road.peripheral->reportsInsideTheCall = true;
    std::shared_ptr<Connection> connection = road.connection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->isConnected());
    Outcome<void> hello;
    connection->sayHello(hello.callback());
    ASSERT_TRUE(hello.wait());
    EXPECT_TRUE(hello.succeeded());

    connection.reset();
    // Releasing the caller's last reference detaches the peripheral's delegate.
    EXPECT_EQ(road.peripheral->delegate(), nullptr) << "the wrapper lived on";
    EXPECT_EQ(road.central->cancelsOnMainThread, QList<bool>{true});
    // The road reached a connection with a single connect request.
    EXPECT_EQ(road.central->connectRequests, 1);
}
