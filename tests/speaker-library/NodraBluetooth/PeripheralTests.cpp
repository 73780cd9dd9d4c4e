/*
 * Drives a Nodra's connect against a simulated speaker behind the fake central and GATT peripheral
 * of a SetupTest::Road. The way to an encrypted request channel runs through the Bluetooth link,
 * service and characteristic discovery, notification changes, and a key exchange that sends a PEM
 * public key. Tables of arranged faults check that each failure reaches the connecting caller
 * exactly once with its own error. Stalls check that the 30-second connect limit on the road's
 * clock fails the connect as timed out and cancels the link. Other tests cover a second connect
 * superseding the first, reuse of an open channel, and cancelling the link when a connected
 * wrapper goes away.
 */
#include "SetupRoad.h"

#include "Errors/BluetoothError.h"
#include "NodraBluetooth/SetupProtocol.h"

using namespace NodraBluetooth;
using SetupTest::Outcome;
using ChannelError = Channel::ChannelError;
using PeripheralError = Peripheral::PeripheralError;
using FinderError = NodraFinder::NodraFinderError;

namespace {

// Each test gets a fresh road; tests that loop over cases build their own road per case.
class PeripheralTest : public SetupTest::SetupTestBase {
protected:
    SetupTest::Road road;
};

// Rethrows the stored exception to read its Bluetooth code. Any other exception type gives
// nullopt, so a comparison with a code is simply false instead of throwing.
std::optional<int> bluetoothCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BluetoothError& failure) {
        return failure.code();
    } catch (...) {
        return std::nullopt;
    }
}

std::exception_ptr bluetoothError(int code)
{
    return std::make_exception_ptr(BluetoothError(code));
}

} // namespace

// The log capture collects the peripheral's messages, so the sequence of state changes can be
// checked after the connect.
TEST_F(PeripheralTest, ConnectingBringsTheSpeakerToAnEncryptedRequestChannel)
{
    TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraBluetooth.Peripheral"));
    const auto nodra = road.find();
    ASSERT_TRUE(nodra);
    const auto connected = road.connect(nodra);
    ASSERT_TRUE(connected.succeeded());

    // The connection's channel runs over the request characteristic, and its cipher key must equal
    // the key the simulated speaker derived from the exchange.
    const std::shared_ptr<Channel> channel = connected.value()->channel();
    EXPECT_EQ(channel->characteristic()->uuid(), requestCharacteristicUUID());
    ASSERT_TRUE(channel->cipher());
    EXPECT_EQ(channel->cipher()->key(), road.speaker->channelKey());
    EXPECT_EQ(nodra->peripheral()->state(), Peripheral::State::connected());
    EXPECT_FALSE(Channel::authenticatesPeer);

    // The key exchange is the only request the speaker sees during a connect, and its public key
    // is in PEM form.
    ASSERT_EQ(road.speaker->requests.size(), 1);
    EXPECT_EQ(road.speaker->requests[0]["req"], "keyex");
    EXPECT_TRUE(QByteArray::fromStdString(road.speaker->requests[0]["pubkey"]).startsWith("-----BEGIN PUBLIC KEY-----"));
    EXPECT_TRUE(road.speaker->protocolErrors.isEmpty());

    QStringList changes;
    // "State changed: " is 15 characters long, so mid(15) leaves only the state text, for example
    // "connected".
    for (const QString& message : log.messages()) {
        if (message.startsWith("State changed: "))
            changes.append(message.mid(15));
    }
    EXPECT_EQ(changes, (QStringList{"connecting(bluetoothConnecting)", "connecting(discoveringCharacteristics)",
                                    "connecting(exchangingKeys)", "connected"}));

    // No time limit outlives the connect: one running out later would break a healthy link.
    EXPECT_EQ(road.clock.pendingCount(), 0);
    road.clock.releaseAll();
    TestSupport::processEvents();
    EXPECT_EQ(road.central->cancelRequests, 0);
    EXPECT_EQ(nodra->peripheral()->state(), Peripheral::State::connected());
}

// The two notification confirmations arrive in reverse order and the characteristics are listed
// twice, yet exactly one key exchange request may be sent.
TEST_F(PeripheralTest, TheKeyExchangeStartsOnceWhicheverNotificationIsConfirmedFirst)
{
    road.peripheral->confirmsRequestNotificationsFirst = true;
    road.peripheral->listsCharacteristicsTwice = true;
    ASSERT_TRUE(road.connection());
    EXPECT_EQ(road.speaker->requests.size(), 1);
}

// Each row arranges one fault before the speaker is found. The row's predicate checks the error
// the connect ended with, and calls() checks the callback ran exactly once, never zero or two
// times.
TEST_F(PeripheralTest, EveryFailureOnTheWayReachesTheConnectingCaller)
{
    const struct {
        const char* name;
        std::function<void(SetupTest::Road&)> arrange;
        std::function<bool(const Outcome<std::shared_ptr<Connection>>&)> expected;
    } cases[] = {
        {"write error during the key exchange",
         [](auto& road) { road.peripheral->writeErrors.insert(keyExchangeCharacteristicUUID(), bluetoothError(3)); },
         [](const auto& outcome) { return bluetoothCode(outcome.result().error()) == 3; }},
        {"characteristic discovery error",
         [](auto& road) { road.peripheral->characteristicDiscoveryError = bluetoothError(2); },
         [](const auto& outcome) { return bluetoothCode(outcome.result().error()) == 2; }},
        {"notification error",
         [](auto& road) { road.peripheral->notificationErrors.insert(requestCharacteristicUUID(), bluetoothError(13)); },
         [](const auto& outcome) { return bluetoothCode(outcome.result().error()) == 13; }},
        {"service discovery error",
         [](auto& road) { road.peripheral->serviceDiscoveryError = bluetoothError(0); },
         [](const auto& outcome) { return bluetoothCode(outcome.result().error()) == 0; }},
        {"no set-up service", [](auto& road) { road.peripheral->offersSetupService = false; },
         [](const auto& outcome) {
             // The template keyword is needed because the outcome is a parameter of a generic
             // lambda, so failure's type depends on it.
             return outcome.template failure<PeripheralError>() == PeripheralError::Case::missingService;
         }},
        {"failed connection attempt", [](auto& road) { road.central->failNextConnect(bluetoothError(10)); },
         [](const auto& outcome) { return bluetoothCode(outcome.result().error()) == 10; }},
        {"speaker key on another curve",
         [](auto& road) {
             road.speaker->onRequest("keyex", [](TestSupport::SimulatedSpeaker& speaker, const JSON::Value&) {
                 // The speaker answers with a P-384 key, which the key agreement cannot use, so
                 // the connect must fail with keyAgreementFailed.
                 speaker.answer(JSON::Value{{"rsp", "keyex"}, {"pubkey", SetupTest::publicKeyPEMOfNewKey("EC", "P-384").toStdString()}});
             });
         },
         [](const auto& outcome) {
             return outcome.template failure<PeripheralError>() == PeripheralError::Case::keyAgreementFailed;
         }},
        {"key exchange answered with another type",
         [](auto& road) {
             road.speaker->onRequest("keyex", [](TestSupport::SimulatedSpeaker& speaker, const JSON::Value&) {
                 speaker.answer(JSON::Value{{"rsp", "hello"}, {"res", "noerr"}});
             });
         },
         [](const auto& outcome) {
             return outcome.template failure<ChannelError>() == ChannelError::Case::unexpectedResponse;
         }},
        {"key exchange answer without a key",
         [](auto& road) {
             road.speaker->onRequest("keyex", [](TestSupport::SimulatedSpeaker& speaker, const JSON::Value&) {
                 // The answer has the right tag but names its member "key" instead of "pubkey", so
                 // decoding it throws.
                 speaker.answer(JSON::Value{{"rsp", "keyex"}, {"key", "PEM"}});
             });
         },
         [](const auto& outcome) { return outcome.template failedWith<JSON::DecodingError>(); }},
        {"link lost without an error",
         [](auto& road) {
             road.speaker->onRequest("keyex", [](TestSupport::SimulatedSpeaker& speaker, const JSON::Value&) {
                 // A drop without an error is reported to the caller as the finder's cancelled
                 // case.
                 speaker.dropConnection();
             });
         },
         [](const auto& outcome) { return outcome.template failure<FinderError>() == FinderError::Case::cancelled; }},
    };
    for (const auto& row : cases) {
        // This local road shadows the fixture's road, so each case starts from fresh fakes.
        SetupTest::Road road;
        row.arrange(road);
        const auto nodra = road.find();
        ASSERT_TRUE(nodra) << row.name;
        const auto connected = road.connect(nodra);
        ASSERT_TRUE(connected.arrived()) << row.name << ": the caller must not wait forever";
        EXPECT_TRUE(row.expected(connected)) << row.name << ": " << Core::describe(connected.result().error()).toStdString();
        EXPECT_EQ(connected.calls(), 1) << row.name;
    }
}

// The second connect ends the first with the superseded case, so the first caller is not left
// waiting, and the second completes normally.
TEST_F(PeripheralTest, ASecondConnectFailsTheFirstInsteadOfLosingIt)
{
    const auto nodra = road.find();
    Outcome<std::shared_ptr<Connection>> first, second;
    nodra->connect(first.callback());
    nodra->connect(second.callback());
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(first.failure<PeripheralError>(), PeripheralError::Case::superseded);
}

// A connect on an already connected speaker hands out the same channel in a new Connection,
// without another connect request to the central.
TEST_F(PeripheralTest, ConnectingAConnectedSpeakerHandsOutItsChannelAtOnce)
{
    const auto connection = road.connection();
    ASSERT_TRUE(connection);
    const int connects = road.central->connectRequests;
    const auto again = road.connect(connection->nodra());
    ASSERT_TRUE(again.succeeded());
    EXPECT_EQ(again.value()->channel(), connection->channel());
    EXPECT_NE(again.value(), connection) << "every connect makes a new connection";
    EXPECT_EQ(road.central->connectRequests, connects);
}

TEST_F(PeripheralTest, AWrapperGoingAwayWhileConnectedCancelsTheConnection)
{
    // A wrapper that was found but never connected must not cancel a link when it goes away.
    ASSERT_TRUE(road.find()); // let go of at once, never asked to connect
    TestSupport::processEvents();
    EXPECT_EQ(road.central->cancelRequests, 0);

    SetupTest::Road other;
    auto connection = other.connection();
    ASSERT_TRUE(connection);
    // Releasing the only connection drops the last owner of the wrapper, so the wrapper expires at
    // once and cancels the link exactly once.
    const std::weak_ptr<Peripheral> wrapper = connection->nodra()->peripheral();
    connection.reset();
    EXPECT_TRUE(wrapper.expired());
    EXPECT_EQ(other.central->cancelRequests, 1);
}

// Wherever the way to the request channel stalls, the caller hears of it once, when
// the connect's time limit runs out; the wrapper drops its channels and the link, and
// a later connect walks the whole way again.
TEST_F(PeripheralTest, AConnectThatStallsFailsWhenItsTimeLimitRunsOut)
{
    // Each case stalls one step of the way and has a matching resume, so the same road can show
    // afterwards that a later connect succeeds.
    const struct {
        const char* name;
        std::function<void(SetupTest::Road&)> stall;
        std::function<void(SetupTest::Road&)> resume;
    } cases[] = {
        {"Bluetooth connection", [](auto& road) { road.central->completesConnects = false; },
         [](auto& road) { road.central->completesConnects = true; }},
        {"service discovery", [](auto& road) { road.peripheral->answersServiceDiscovery = false; },
         [](auto& road) { road.peripheral->answersServiceDiscovery = true; }},
        {"key exchange",
         [](auto& road) {
             road.speaker->onRequest("keyex", [](TestSupport::SimulatedSpeaker&, const JSON::Value&) {});
         },
         [](auto& road) { road.speaker->restoreDefaultAnswer("keyex"); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SetupTest::Road road;
        row.stall(road);
        const auto nodra = road.find();
        ASSERT_TRUE(nodra);
        Outcome<std::shared_ptr<Connection>> connected;
        nodra->connect(connected.callback());
        // Ten turns of the event loop let every step that can advance do so before the test checks
        // that the connect is still waiting.
        for (int turn = 0; turn < 10; ++turn)
            TestSupport::processEvents();
        ASSERT_FALSE(connected.arrived());
        // The first time limit requested from the clock is the connect's 30 seconds.
        ASSERT_FALSE(road.clock.requested().isEmpty());
        EXPECT_EQ(road.clock.requested().first(), std::chrono::seconds(30));

        // Releasing the clock runs the limit out: the caller hears timedOut, and the link is
        // cancelled exactly once.
        road.clock.releaseAll();
        ASSERT_TRUE(connected.wait());
        EXPECT_EQ(connected.failure<PeripheralError>(), PeripheralError::Case::timedOut)
            << Core::describe(connected.result().error()).toStdString();
        EXPECT_EQ(road.central->cancelRequests, 1);

        // A late key-exchange answer finds no channel and changes nothing.
        const auto characteristic = road.peripheral->characteristic(keyExchangeCharacteristicUUID());
        characteristic->setValue(
            JSON::write(JSON::Value{{"rsp", "keyex"}, {"pubkey", road.speaker->publicKeyPEM().toStdString()}}));
        nodra->peripheral()->peripheralDidUpdateValue(*road.peripheral, characteristic, nullptr);
        road.clock.releaseAll();
        for (int turn = 0; turn < 10; ++turn)
            TestSupport::processEvents();
        EXPECT_EQ(connected.calls(), 1);
        EXPECT_NE(nodra->peripheral()->state(), Peripheral::State::connected());

        // After resuming, a new connect repeats the whole way, and the new channel's key matches
        // the speaker's key.
        row.resume(road);
        const auto again = road.connect(nodra);
        ASSERT_TRUE(again.succeeded()) << Core::describe(again.result().error()).toStdString();
        EXPECT_EQ(again.value()->channel()->cipher()->key(), road.speaker->channelKey());
    }
    // timedOut counts as transient, consistent with a later connect being able to succeed.
    EXPECT_TRUE(PeripheralError(PeripheralError::Case::timedOut).isTransient());
}
