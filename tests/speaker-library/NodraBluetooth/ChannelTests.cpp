/*
 * Tests Channel, which writes request messages to a speaker as numbered chunks over a GATT
 * characteristic and reassembles the speaker's answer from the values it sends back. The fixture
 * connects a fake peripheral and speaker. It makes either a plain channel on the key exchange
 * characteristic or one sealed with a shared Cipher on the request characteristic. A manual sleep
 * holds every time limit until the test releases it. The tests feed incoming values whole or one
 * byte at a time, and check when an answer is delivered, what is dropped and logged, and how each
 * request ends: answered, failed, superseded, timed out or closed.
 */
#include "SetupTestSupport.h"

#include "Core/MainThread.h"
#include "NodraBluetooth/Channel.h"
#include "NodraBluetooth/Messages/ResultResponse.h"
#include "NodraBluetooth/Messages/TypeOnlyRequest.h"
#include "NodraBluetooth/SetupProtocol.h"
#include "Security/CryptoError.h"

#include "ManualSleep.h"
#include "SecretsGuard.h"

#include <nlohmann/json.hpp>

using namespace NodraBluetooth;
using SetupTest::Outcome;
using ChannelError = Channel::ChannelError;

namespace {

// The speaker and every sealed channel share this key, so each can open what the other seals.
const QByteArray channelKey = QByteArray(32, '\x5a');

// A channel over the request characteristic of a connected speaker, optionally
// sealed with a key the speaker shares.
class ChannelTest : public SetupTest::SetupTestBase {
protected:
    void SetUp() override
    {
        SetupTestBase::SetUp();
        // A channel refuses to write to a peripheral that is not connected, so every test starts
        // connected.
        radio.peripheral->setState(PeripheralState::connected);
        radio.speaker->setChannelKey(channelKey);
        // The fake speaker reassembles the chunks the channel writes and passes each whole message
        // here, so a test can compare it with what was sent.
        radio.speaker->setMessageSink([this](const QByteArray& message) { received.append(message); });
    }

    std::shared_ptr<Channel> makeChannel(qint64 maximumWriteLength, bool sealed)
    {
        // The write length is set on the peripheral before the channel is made, so the channel
        // cuts its chunks to this length.
        radio.peripheral->maximumWriteLength = maximumWriteLength;
        // Sealed channels use the request characteristic, and writtenFrames tells sealed writes
        // from plain ones by that UUID alone.
        const auto uuid = sealed ? requestCharacteristicUUID() : keyExchangeCharacteristicUUID();
        // Every channel sleeps through the manual clock, so its time limits show in
        // clock.requested() and clock.pendingCount().
        auto channel = Channel::create(radio.peripheral, radio.peripheral->characteristic(uuid), clock.sleep());
        if (sealed)
            channel->setCipher(Cipher(channelKey));
        return channel;
    }

    // The frames as written, opened where sealed.
    QList<QByteArray> writtenFrames() const
    {
        QList<QByteArray> frames;
        for (const auto& [uuid, value] : radio.peripheral->writes)
            frames.append(uuid == requestCharacteristicUUID() ? radio.speaker->open(value).value_or("?") : value);
        return frames;
    }

    SetupTest::Radio radio;
    // Whole messages the speaker reassembled, in arrival order.
    QList<QByteArray> received;
    // Time limits run out only when the test releases them.
    TestSupport::ManualSleep clock{TestSupport::ManualSleep::Mode::manual};
};

QByteArray message(qsizetype size)
{
    // Letters cycle from a to z, so a chunk cut at the wrong offset differs from the expected
    // slice.
    QByteArray bytes(size, 'm');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

QByteArray header(int number, int count)
{
    // The chunk's number, counted from 1, then the chunk count, one byte each, which is why a
    // message may span at most 255 chunks.
    QByteArray bytes;
    bytes.append(char(number));
    bytes.append(char(count));
    return bytes;
}

} // namespace

TEST_F(ChannelTest, PlainMessagesAreCutIntoNumberedChunksOfTheWriteLength)
{
    // A plain chunk carries up to the write length in payload after its two-byte header. At 512,
    // 1100 bytes go as 512, 512 and 76, headed 1 of 3, 2 of 3 and 3 of 3.
    const struct {
        qsizetype size;
        QList<qsizetype> pieces;
    } cases[] = {
        {1, {1}},
        {512, {512}},
        {513, {512, 1}},
        {1100, {512, 512, 76}},
    };
    for (const auto& row : cases) {
        // Each row makes a new channel on the same fixture, so the writes and received messages of
        // earlier rows are cleared first.
        radio.peripheral->writes.clear();
        received.clear();
        const auto channel = makeChannel(512, false);
        const QByteArray sent = message(row.size);
        channel->write(sent);
        const QList<QByteArray> frames = writtenFrames();
        ASSERT_EQ(frames.size(), row.pieces.size()) << row.size;
        qsizetype offset = 0;
        for (int index = 0; index < frames.size(); ++index) {
            EXPECT_EQ(frames[index], header(index + 1, int(frames.size())) + sent.mid(offset, row.pieces[index]))
                << row.size << " chunk " << index;
            offset += row.pieces[index];
        }
        EXPECT_EQ(received, QList<QByteArray>{sent});
    }
    EXPECT_TRUE(radio.speaker->protocolErrors.isEmpty());
}

TEST_F(ChannelTest, SealedMessagesLeaveRoomForTheSealInEveryWrite)
{
    const auto channel = makeChannel(512, true);
    const QByteArray sent = message(1000);
    channel->write(sent);

    ASSERT_EQ(radio.peripheral->writes.size(), 3);
    // At a write length of 512, 1000 bytes go as 341, 341 and 318. Decoded, each value is 12
    // bytes, the header, the payload and 16 bytes. For 341 that is 371 bytes, or 496 base64
    // characters, within 512.
    const qsizetype payloads[] = {341, 341, 318};
    for (int index = 0; index < 3; ++index) {
        const QByteArray value = radio.peripheral->writes[index].second;
        EXPECT_EQ(QByteArray::fromBase64(value).size(), 12 + 2 + payloads[index] + 16) << index;
        EXPECT_LE(value.size(), 512);
        // The header lies inside the seal, so it is checked on the opened frame.
        EXPECT_EQ(writtenFrames()[index].left(2), header(index + 1, 3));
    }
    EXPECT_EQ(received, QList<QByteArray>{sent});

    // 182 bytes leave 121 per chunk.
    radio.peripheral->writes.clear();
    // 243 bytes at 121 per chunk need three chunks, the last holding a single byte after its
    // header.
    makeChannel(182, true)->write(message(243));
    EXPECT_EQ(writtenFrames().size(), 3);
    EXPECT_EQ(writtenFrames().last().size(), 2 + 1);
}

TEST_F(ChannelTest, MessagesTheFramingCannotCarryAreRefusedBeforeAnyWrite)
{
    // The one-byte count allows 255 chunks, so at 100 bytes a chunk 25500 bytes fit exactly and
    // one byte more fails. A sealed write length of 1 or a plain one of 0 leaves no room for
    // payload.
    const struct {
        const char* name;
        qint64 maximumWriteLength;
        bool sealed;
        qsizetype size;
        std::optional<ChannelError::Case> failure;
    } cases[] = {
        {"empty", 512, true, 0, ChannelError::Case::emptyMessage},
        {"256 chunks", 100, false, 255 * 100 + 1, ChannelError::Case::tooManyChunks},
        {"255 chunks", 100, false, 255 * 100, std::nullopt},
        {"sealed write length 1", 1, true, 10, ChannelError::Case::noRoomForPayload},
        {"plain write length 0", 0, false, 10, ChannelError::Case::noRoomForPayload},
    };
    for (const auto& row : cases) {
        radio.peripheral->writes.clear();
        const auto channel = makeChannel(row.maximumWriteLength, row.sealed);
        Outcome<QByteArray> outcome;
        channel->sendMessage(message(row.size), "hello", outcome.callback());
        // The row that fits writes all its 255 chunks. Its outcome is not checked, since no answer
        // is fed.
        if (!row.failure) {
            EXPECT_EQ(radio.peripheral->writes.size(), 255) << row.name;
            continue;
        }
        EXPECT_TRUE(radio.peripheral->writes.isEmpty()) << row.name;
        EXPECT_FALSE(outcome.arrived()) << row.name << ": failures arrive on a later turn";
        // wait runs the event loop until the deferred failure arrives.
        ASSERT_TRUE(outcome.wait()) << row.name;
        EXPECT_EQ(outcome.failure<ChannelError>(), row.failure) << row.name;
    }
}

TEST_F(ChannelTest, NoChunkIsWrittenToADisconnectedPeripheral)
{
    // Disconnecting counts as not connected, and the failure comes before any chunk is written.
    radio.peripheral->setState(PeripheralState::disconnecting);
    const auto channel = makeChannel(512, true);
    Outcome<QByteArray> outcome;
    channel->sendMessage("{}", "hello", outcome.callback());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.failure<ChannelError>(), ChannelError::Case::disconnected);
    EXPECT_TRUE(radio.peripheral->writes.isEmpty());
    // A lost link counts as transient, and an answer of the wrong type does not.
    EXPECT_TRUE(ChannelError(ChannelError::Case::disconnected).isTransient());
    EXPECT_FALSE(ChannelError(ChannelError::Case::unexpectedResponse).isTransient());
}

TEST_F(ChannelTest, AnAnswerCutIntoPiecesIsDeliveredWhenComplete)
{
    const auto channel = makeChannel(512, true);
    Outcome<Messages::ResultResponse<Messages::SayHelloRequest>> outcome;
    channel->sendRequest<Messages::SayHelloRequest, Messages::ResultResponse<Messages::SayHelloRequest>>(
        Messages::SayHelloRequest(), outcome.callback());
    // sendRequest encodes the request itself, and the speaker received exactly this JSON.
    EXPECT_EQ(received, QList<QByteArray>{R"({"req":"hello"})"});

    // The answer is cut inside a text across two sealed values, so the first half alone must not
    // be delivered.
    channel->enqueueReadableData(radio.speaker->seal(R"({"rsp":"hel)"));
    EXPECT_FALSE(outcome.arrived());
    channel->enqueueReadableData(radio.speaker->seal(R"(lo","res":"noerr"})"));
    ASSERT_TRUE(outcome.arrived()) << "a complete answer reaches its caller at once";
    EXPECT_EQ(outcome.value().result, Messages::ResultCode::noError);

    // Nothing of it is left for the next answer.
    Outcome<QByteArray> next;
    // sendMessage returns the raw bytes, so this answer must come back with nothing of the first
    // in front of it.
    channel->sendMessage(R"({"req":"hello"})", "hello", next.callback());
    channel->enqueueReadableData(radio.speaker->seal(R"({"rsp":"hello","res":"opout"})"));
    ASSERT_TRUE(next.arrived());
    EXPECT_EQ(next.value(), QByteArray(R"({"rsp":"hello","res":"opout"})"));
}

TEST_F(ChannelTest, AnAnswerOfTheLargestSizeInOneBytePiecesIsParsedOnce)
{
    const auto channel = makeChannel(512, false);
    // Brackets, quotes and escapes inside its texts must not end it early.
    const QByteArray network = R"({"s":"a \"}{\" [net]\\","l":-40,"f":[2412,[]]},)";
    QByteArray answer = R"({"rsp":"scan","nets":[)";
    // Networks are added while one more, plus 16 bytes for the closing entry, still fits. Spaces
    // before the final "]}" then pad the answer to exactly maximumReassembledSize, the largest
    // size accepted.
    while (answer.size() + network.size() + 16 < Channel::maximumReassembledSize)
        answer += network;
    answer += R"({"s":"last"})";
    answer += QByteArray(Channel::maximumReassembledSize - answer.size() - 2, ' ') + "]}";
    ASSERT_EQ(answer.size(), Channel::maximumReassembledSize);

    Outcome<QByteArray> outcome;
    channel->sendMessage(R"({"req":"scan"})", "scan", outcome.callback());
    // Each byte arrives as its own value, the most pieces an answer can come in.
    for (qsizetype at = 0; at < answer.size(); ++at)
        channel->enqueueReadableData(answer.mid(at, 1));
    ASSERT_TRUE(outcome.arrived());
    EXPECT_EQ(outcome.value(), answer);
    // A parse count of 1 means the JSON parser ran once, on the closed object, not once for each
    // of the many pieces.
    EXPECT_EQ(channel->parseCount(), 1);
}

TEST_F(ChannelTest, ReassemblyWaitsForTheOutermostObjectToClose)
{
    // Whitespace around the object is dropped. Of two objects in a row, the first with a text rsp
    // is delivered. A list, a bracket closing the wrong kind, or an object left open delivers
    // nothing.
    const struct {
        const char* name;
        QByteArray bytes;
        // What reaches the caller, whether the bytes come in one value or one byte a value.
        std::optional<QByteArray> delivered;
    } cases[] = {
        {"plain", R"({"rsp":"x","res":"noerr"})", R"({"rsp":"x","res":"noerr"})"},
        {"brackets in a text", R"({"t":"}]","rsp":"x"})", R"({"t":"}]","rsp":"x"})"},
        {"escaped quote", R"({"t":"\"}","rsp":"x"})", R"({"t":"\"}","rsp":"x"})"},
        {"escaped backslash", R"({"t":"\\","rsp":"x"})", R"({"t":"\\","rsp":"x"})"},
        {"nested", R"({"n":[{"a":[]},{}],"rsp":"x"})", R"({"n":[{"a":[]},{}],"rsp":"x"})"},
        {"trailing space", "{\"rsp\":\"x\"} \n", R"({"rsp":"x"})"},
        {"leading space", " \r\n\t{\"rsp\":\"x\"}", R"({"rsp":"x"})"},
        {"two objects", R"({"rsp":"x"}{"rsp":"y"})", R"({"rsp":"x"})"},
        {"rsp not a text", R"({"rsp":7}{"rsp":"x"})", R"({"rsp":"x"})"},
        {"not an object", R"(["rsp","x"])", std::nullopt},
        {"mismatched bracket", R"({"rsp":"x"]})", std::nullopt},
        {"unclosed", R"({"rsp":"x","n":[})", std::nullopt},
    };
    for (const auto& row : cases) {
        for (const bool byByte : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (byByte ? " by byte" : " whole"));
            const auto channel = makeChannel(512, false);
            Outcome<QByteArray> outcome;
            channel->sendMessage(R"({"req":"x"})", "x", outcome.callback());
            if (byByte) {
                for (qsizetype at = 0; at < row.bytes.size(); ++at)
                    channel->enqueueReadableData(row.bytes.mid(at, 1));
            } else {
                channel->enqueueReadableData(row.bytes);
            }
            // Delivery happens inside enqueueReadableData, so arrived() needs no wait here.
            ASSERT_EQ(outcome.arrived(), row.delivered.has_value());
            if (row.delivered) {
                EXPECT_EQ(outcome.value(), *row.delivered);
                EXPECT_EQ(outcome.calls(), 1);
            }
            // Once per closed object, never per piece.
            EXPECT_LE(channel->parseCount(), 2);
        }
    }
}

// A speaker that sends something other than an answer must not hold back the answer
// after it: set-up has no time-out and would wait for ever.
TEST_F(ChannelTest, BytesThatAreNoAnswerAreDroppedAndTheNextAnswerGetsThrough)
{
    // The secret carries a marker, so any copy of it in the log is caught below.
    const QByteArray secret = TestSupport::markedSecret(QStringLiteral("pass-phrase")).toUtf8();
    const QByteArray answer = R"({"rsp":"scan","nets":[{"s":"Home","l":-40,"f":2412}]})";
    const struct {
        const char* name;
        // Values that arrive for a first request, which is then sent again; none: sent once.
        std::optional<QByteArray> beforeResending;
        // Values that arrive before the answer; the answer joins the last of them.
        QList<QByteArray> before;
    } cases[] = {
        {"closed object that does not parse", std::nullopt, {R"({"rsp":"scan"])"}},
        {"object without rsp", std::nullopt, {R"({"res":"noerr","pass":")" + secret + R"("})"}},
        {"earlier answer's tail after a resent request", R"({"rsp":"scan","nets":[{"s":"Ho)",
         {R"(me","l":-40,"f":2412}]})"}},
        {"earlier answer's tail holding an object", R"({"rsp":"scan","nets":[{"s":"Home"},)",
         {R"({"s":")" + secret + R"("}]})"}},
        {"leading junk", std::nullopt, {"OK " + secret + "\r\n"}},
        {"more junk than an answer may hold", std::nullopt,
         {QByteArray(Channel::maximumReassembledSize / 2 + 1, 'x'),
          QByteArray(Channel::maximumReassembledSize / 2 + 1, 'x')}},
    };
    for (const auto& row : cases) {
        for (const bool byByte : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (byByte ? " by byte" : " whole"));
            TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraBluetooth.Channel"));
            const auto channel = makeChannel(512, false);
            // Sends a value whole, or as one-byte values, by the row's mode.
            const auto send = [&](const QByteArray& bytes) {
                if (!byByte)
                    return channel->enqueueReadableData(bytes);
                for (qsizetype at = 0; at < bytes.size(); ++at)
                    channel->enqueueReadableData(bytes.mid(at, 1));
            };

            Outcome<QByteArray> first;
            channel->sendMessage(R"({"req":"scan"})", "scan", first.callback());
            // Without a resend, the first request is the one that must be answered.
            Outcome<QByteArray> outcome = first;
            if (row.beforeResending) {
                send(*row.beforeResending);
                // The resend supersedes the first request, so the tail that follows belongs to an
                // answer nobody awaits and must be dropped.
                outcome = Outcome<QByteArray>();
                channel->sendMessage(R"({"req":"scan"})", "scan", outcome.callback());
            }
            // All but the last junk value go alone. The last carries the answer's first byte, so
            // the answer starts in the middle of a value, right after junk.
            for (qsizetype index = 0; index + 1 < row.before.size(); ++index)
                send(row.before[index]);
            send(row.before.last() + answer.left(1));
            // One byte of the answer is not yet an answer.
            EXPECT_FALSE(outcome.arrived());
            send(answer.mid(1));

            if (!outcome.arrived()) {
                ADD_FAILURE() << "the answer never got through";
                continue;
            }
            EXPECT_EQ(outcome.value(), answer);
            EXPECT_EQ(outcome.calls(), 1);

            // One line for each stretch dropped, and none of the speaker's bytes in it.
            QStringList errors;
            for (const TestSupport::LogEntry& entry : log.entries()) {
                if (entry.level == Logging::Level::error)
                    errors.append(entry.message);
            }
            // Even junk spread over several values, or past the size limit, counts as one dropped
            // stretch.
            EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
            EXPECT_FALSE(log.messages().join(u'\n').contains(QLatin1String(TestSupport::secretMarker)));
            // These words and quotes occur only in the speaker's bytes, so none may show up in an
            // error line.
            for (const char* quoted : {"rsp", "scan", "noerr", "OK", "me\"", "xx"})
                EXPECT_FALSE(errors.join(u'\n').contains(QLatin1String(quoted))) << quoted;
        }
    }
}

namespace {

// Tails after which the scan is inside an object that never closes, so that an
// answer in the same value is swallowed: the earlier answer cut inside a text that
// holds a brace or an escaped quote, or right after a backslash; a list of objects
// cut after its opening; junk that opens a text inside an object, or a text that
// holds a brace between objects.
// Bytes before the tail's first brace start no object and are skipped with a line of
// their own; from that brace on, they are dropped once the answer gets through.
const struct SwallowingTail {
    const char* name;
    // Sent before the answer, either as values of their own or in one value together with the
    // answer.
    QByteArray bytes;
    // The count in the single Dropped line, from the tail's first brace to its end.
    // "me{1","l":-40}]}" is 16 bytes; its leading "me" is skipped with a line of its own, leaving
    // 14. In "[{" only the brace counts, giving 1.
    qsizetype dropped;
} swallowingTails[] = {
    {"brace inside a cut text", R"(me{1","l":-40}]})", 14},
    {"list of objects cut after its opening", "[{", 1},
    {"escaped quote inside a cut text", R"(\"{x","l":-40}]})", 14},
    {"text cut right after a backslash", R"("{b","l":-40}]})", 14},
    {"junk that opens a text in an object", R"({"a":")", 6},
    {"text holding a brace between objects", R"("{")", 2},
};

const QByteArray scanAnswer = R"({"rsp":"scan","nets":[{"s":"Home","l":-40,"f":2412},{"s":"Cafe","l":-70,"f":5180}]})";

// The error lines the channel wrote: never a byte of the speaker's.
void expectNoSpeakerBytesInErrors(const TestSupport::LogCapture& log)
{
    // Every error line is checked, not only the Dropped one, for quotes, braces and words that
    // occur only in the speaker's bytes.
    for (const TestSupport::LogEntry& entry : log.entries()) {
        if (entry.level != Logging::Level::error)
            continue;
        for (const char* quoted : {"\"", "{", "rsp", "Home", "me"})
            EXPECT_FALSE(entry.message.contains(QLatin1String(quoted))) << entry.message.toStdString();
    }
}

} // namespace

TEST_F(ChannelTest, AnAnswerThatStartsAValueGetsThroughATailThatWouldSwallowIt)
{
    // Tail and answer arrive as separate values, or every byte arrives alone. Either way the
    // answer's brace starts a value, so the channel can begin a new scan there.
    enum class Feeding { tailThenAnswer, byteByByte };
    for (const SwallowingTail& tail : swallowingTails) {
        for (const Feeding feeding : {Feeding::tailThenAnswer, Feeding::byteByByte}) {
            SCOPED_TRACE(std::string(tail.name) + (feeding == Feeding::byteByByte ? " by byte" : " whole"));
            TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraBluetooth.Channel"));
            const auto channel = makeChannel(512, false);
            Outcome<QByteArray> outcome;
            channel->sendMessage(R"({"req":"scan"})", "scan", outcome.callback());
            const auto send = [&](const QByteArray& bytes) {
                if (feeding == Feeding::tailThenAnswer)
                    return channel->enqueueReadableData(bytes);
                for (qsizetype at = 0; at < bytes.size(); ++at)
                    channel->enqueueReadableData(bytes.mid(at, 1));
            };
            send(tail.bytes);
            send(scanAnswer);

            ASSERT_TRUE(outcome.arrived()) << "the answer waited for the time limit";
            EXPECT_EQ(outcome.value(), scanAnswer);
            EXPECT_EQ(outcome.calls(), 1);
            EXPECT_EQ(clock.pendingCount(), 0) << "the answer ends the request's time limit";
            expectNoSpeakerBytesInErrors(log);
            QStringList dropped;
            for (const TestSupport::LogEntry& entry : log.entries()) {
                if (entry.level == Logging::Level::error && entry.message.startsWith(QLatin1String("Dropped")))
                    dropped.append(entry.message);
            }
            // Exactly one Dropped line, counting the tail's bytes from its first brace.
            EXPECT_EQ(dropped, QStringList{QStringLiteral("Dropped %1 bytes that are no answer").arg(tail.dropped)});

            // Nothing of the tail is left for the next request.
            Outcome<QByteArray> next;
            // The tail's open object must be gone, or this answer would be read as part of it.
            channel->sendMessage(R"({"req":"hello"})", "hello", next.callback());
            send(R"({"rsp":"hello","res":"noerr"})");
            ASSERT_TRUE(next.arrived());
            EXPECT_TRUE(next.succeeded());
        }
    }
}

// An answer in the tail's own value stays swallowed until a second copy starts a
// value of its own, or the time limit ends the request.
TEST_F(ChannelTest, AnAnswerSwallowedByATailInItsOwnValueWaitsForACopyOrTheTimeLimit)
{
    for (const SwallowingTail& tail : swallowingTails) {
        SCOPED_TRACE(tail.name);
        const auto channel = makeChannel(512, false);
        Outcome<QByteArray> copied;
        channel->sendMessage(R"({"req":"scan"})", "scan", copied.callback());
        // Tail and answer share one value, so the answer's brace is scanned inside the tail's open
        // object and does not start an answer.
        channel->enqueueReadableData(tail.bytes + scanAnswer);
        EXPECT_FALSE(copied.arrived());
        // A copy in a value of its own starts a value and is delivered.
        channel->enqueueReadableData(scanAnswer);
        ASSERT_TRUE(copied.arrived());
        EXPECT_EQ(copied.value(), scanAnswer);

        Outcome<QByteArray> timedOut;
        channel->sendMessage(R"({"req":"scan"})", "scan", timedOut.callback());
        // The same swallowing again, now with no copy. Only the time limit, the single pending
        // sleep, ends the request.
        channel->enqueueReadableData(tail.bytes + scanAnswer);
        TestSupport::processEvents();
        EXPECT_FALSE(timedOut.arrived());
        ASSERT_EQ(clock.pendingCount(), 1);
        clock.releaseAll();
        ASSERT_TRUE(timedOut.wait());
        EXPECT_EQ(timedOut.failure<ChannelError>(), ChannelError::Case::timedOut);
        EXPECT_EQ(timedOut.calls(), 1);

        // Once the request times out, the open object is discarded, so a plain answer gets
        // through.
        Outcome<QByteArray> next;
        channel->sendMessage(R"({"req":"scan"})", "scan", next.callback());
        channel->enqueueReadableData(scanAnswer);
        ASSERT_TRUE(next.arrived());
        EXPECT_EQ(next.value(), scanAnswer);
    }
}

TEST_F(ChannelTest, ARequestWithoutAnAnswerFailsWhenItsTimeLimitRunsOut)
{
    const auto channel = makeChannel(512, true);
    // One channel serves every row. Each request asks for a new sleep, and the last duration
    // requested is its limit.
    const struct {
        const char* responseType;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"hello", std::chrono::seconds(15)},
        {"devicetoken", std::chrono::seconds(15)},
        {"keyex", std::chrono::seconds(15)},
        // Wi-Fi scans and joins take the radio's time.
        {"scan", std::chrono::seconds(60)},
        {"conn", std::chrono::seconds(60)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.responseType);
        Outcome<QByteArray> outcome;
        channel->sendMessage(R"({"req":"x"})", row.responseType, outcome.callback());
        ASSERT_FALSE(clock.requested().isEmpty());
        EXPECT_EQ(clock.requested().last(), row.limit);
        // Half an answer does not hold the limit back.
        channel->enqueueReadableData(radio.speaker->seal(R"({"rsp":")"));
        TestSupport::processEvents();
        EXPECT_FALSE(outcome.arrived());
        clock.releaseAll();
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.failure<ChannelError>(), ChannelError::Case::timedOut);
        // A timed-out request no longer counts as pending.
        EXPECT_FALSE(channel->hasPendingRequest());

        // The rest of the late answer reaches no one; the next request starts clean.
        channel->enqueueReadableData(radio.speaker->seal(QByteArray(row.responseType) + R"(","res":"noerr"})"));
        Outcome<QByteArray> next;
        channel->sendMessage(R"({"req":"x"})", row.responseType, next.callback());
        channel->enqueueReadableData(radio.speaker->seal(R"({"rsp":")" + QByteArray(row.responseType) + R"("})"));
        ASSERT_TRUE(next.arrived());
        EXPECT_TRUE(next.succeeded());
        TestSupport::processEvents();
        // Events are processed after the new answer, and the timed-out callback still shows only
        // its one call.
        EXPECT_EQ(outcome.calls(), 1);
    }
    EXPECT_TRUE(ChannelError(ChannelError::Case::timedOut).isTransient());
}

TEST_F(ChannelTest, ARequestThatEndsOtherwiseLeavesNoTimeLimitRunning)
{
    const auto channel = makeChannel(512, false);
    // Each way a request can end other than by timing out must also cancel its sleep. Releasing
    // the clock afterwards must not call the callback a second time.
    const struct {
        const char* name;
        std::function<void(Channel&)> end;
    } cases[] = {
        {"answered", [](Channel& channel) { channel.enqueueReadableData(R"({"rsp":"hello","res":"noerr"})"); }},
        {"answered with another type", [](Channel& channel) { channel.enqueueReadableData(R"({"rsp":"remove"})"); }},
        {"failed",
         [](Channel& channel) { channel.fail(std::make_exception_ptr(ChannelError(ChannelError::Case::disconnected))); }},
        {"write failed",
         [](Channel& channel) {
             channel.writeFailed(std::make_exception_ptr(ChannelError(ChannelError::Case::disconnected)));
         }},
        {"answer too large",
         [](Channel& channel) { channel.enqueueReadableData(QByteArray(Channel::maximumReassembledSize + 1, ' ')); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Outcome<QByteArray> outcome;
        channel->sendMessage(R"({"req":"hello"})", "hello", outcome.callback());
        row.end(*channel);
        ASSERT_TRUE(outcome.wait());
        EXPECT_EQ(clock.pendingCount(), 0);
        clock.releaseAll();
        TestSupport::processEvents();
        EXPECT_EQ(outcome.calls(), 1);
    }

    // A superseded request's limit gives way to the new one's.
    Outcome<QByteArray> first, second;
    channel->sendMessage(R"({"req":"hello"})", "hello", first.callback());
    channel->sendMessage(R"({"req":"hello"})", "hello", second.callback());
    // The first request fails at once as superseded. Only the second's sleep stays pending, and
    // releasing it times the second out.
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(clock.pendingCount(), 1);
    clock.releaseAll();
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(first.failure<ChannelError>(), ChannelError::Case::superseded);
    EXPECT_EQ(second.failure<ChannelError>(), ChannelError::Case::timedOut);
    EXPECT_EQ(first.calls(), 1);
}

// Whoever awaits the answer hears once that it will not come, on the main thread,
// wherever the last owner let go.
TEST_F(ChannelTest, AChannelThatGoesAwayFailsItsPendingRequestOnceOnTheMainThread)
{
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "let go on a worker" : "let go on the main thread");
        // Only owner holds the channel strongly, so resetting owner destroys it, either on the
        // main thread or on a worker.
        std::shared_ptr<Channel> owner = makeChannel(512, false);
        const std::weak_ptr<Channel> channel = owner;
        Outcome<QByteArray> outcome;
        QList<bool> onMainThread;
        channel.lock()->sendMessage(R"({"req":"hello"})", "hello",
                                    [&onMainThread, record = outcome.callback()](Core::Result<QByteArray> answer) {
                                        onMainThread.append(Core::MainThread::isCurrent());
                                        record(std::move(answer));
                                    });
        if (onWorker) {
            // wait joins the worker, so the channel is gone before the checks below.
            std::unique_ptr<QThread> worker(QThread::create([&owner] { owner.reset(); }));
            worker->start();
            worker->wait();
        } else {
            owner.reset();
        }
        EXPECT_FALSE(outcome.arrived()) << "heard inside the letting go";
        ASSERT_TRUE(outcome.wait());
        EXPECT_TRUE(channel.expired());
        EXPECT_EQ(outcome.failure<ChannelError>(), ChannelError::Case::closed);
        EXPECT_EQ(clock.pendingCount(), 0);
        clock.releaseAll();
        TestSupport::processEvents();
        // The callback ran once, and on the main thread even when the channel was destroyed on the
        // worker.
        EXPECT_EQ(onMainThread, QList<bool>{true});
    }
}

TEST_F(ChannelTest, TheScanStaysLinearWhenEveryPieceOpensAnObject)
{
    // Every one-byte value that is a brace may start an answer: the ones inside the
    // answer are followed too, but none is parsed unless it names a type.
    const auto channel = makeChannel(512, false);
    // Each entry holds braces inside a text and empty nested objects, so feeding byte by byte
    // produces many one-brace values. Entries are added until the answer is within 200 bytes of
    // the limit.
    QByteArray answer = R"({"rsp":"scan","nets":[)";
    while (answer.size() < Channel::maximumReassembledSize - 200)
        answer += R"({"s":"{{{","l":-40,"k":[{"a":{}}]},)";
    answer += R"({"s":"last"}]})";
    Outcome<QByteArray> outcome;
    channel->sendMessage(R"({"req":"scan"})", "scan", outcome.callback());
    // The same tail as the first swallowing case runs first, so the scan begins inside an open
    // object.
    const QByteArray tail = R"(me{1","l":-40}]})";
    for (const QByteArray& bytes : {tail, answer}) {
        for (qsizetype at = 0; at < bytes.size(); ++at)
            channel->enqueueReadableData(bytes.mid(at, 1));
    }
    ASSERT_TRUE(outcome.arrived());
    EXPECT_EQ(outcome.value(), answer);
    // At most two parses, though thousands of one-brace values could each have started an answer.
    EXPECT_LE(channel->parseCount(), 2);
}

TEST_F(ChannelTest, AnAnswerOfAnotherTypeFailsTheRequest)
{
    const auto channel = makeChannel(512, false);
    Outcome<QByteArray> outcome;
    channel->sendMessage(R"({"req":"remove","s":"Home"})", "remove", outcome.callback());
    channel->enqueueReadableData(R"({"rsp":"hello","res":"noerr"})");
    ASSERT_TRUE(outcome.arrived());
    // The wrong type fails the request at once and leaves nothing pending.
    EXPECT_EQ(outcome.failure<ChannelError>(), ChannelError::Case::unexpectedResponse);
    EXPECT_FALSE(channel->hasPendingRequest());

    // A later answer finds no one waiting and goes.
    channel->enqueueReadableData(R"({"rsp":"remove","res":"noerr"})");
    EXPECT_EQ(outcome.calls(), 1);
}

// The answer of another type is logged whole, but for the secrets it may echo, under
// whatever member name, at whatever depth.
TEST_F(ChannelTest, ALoggedAnswerOfAnotherTypeHidesEverySecret)
{
    const auto channel = makeChannel(512, false);
    const std::string secret = TestSupport::markedSecret(QStringLiteral("echoed")).toStdString();
    // Member names vary in letter case, spelling and depth, and some sit inside nested objects or
    // lists. kept lists members that must appear unchanged beside the redacted ones.
    const struct {
        const char* name;
        nlohmann::json answer;
        // Members that must stay readable.
        QStringList kept;
    } cases[] = {
        {"token", {{"rsp", "bondtokenauth"}, {"token", secret}, {"res", "noerr"}}, {R"("res":"noerr")"}},
        {"bondtoken", {{"rsp", "bondtokenauth"}, {"bondtoken", secret}}, {}},
        {"pass", {{"rsp", "conn"}, {"pass", secret}, {"s", "Home"}}, {R"("s":"Home")"}},
        {"nested, and in another letter case",
         {{"rsp", "other"}, {"d", {{"pass", secret}}}, {"Token", secret}},
         {R"("d":{"pass":"<redacted>"})", R"("Token":"<redacted>")"}},
        {"pass phrase", {{"rsp", "other"}, {"passphrase", secret}}, {}},
        {"password in a list",
         {{"rsp", "scan"}, {"nets", {{{"s", "Home"}, {"Password", secret}}}}},
         {R"("s":"Home")"}},
        {"pre-shared key", {{"rsp", "conn"}, {"wifi_PSK", secret}}, {}},
        {"private key", {{"rsp", "keyex"}, {"privateKey", {{"d", secret}}}}, {}},
        {"client secret", {{"rsp", "x"}, {"client_secret", secret}}, {}},
        {"bonding material in a list", {{"rsp", "x"}, {"BondResults", {secret, secret}}}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraBluetooth"));
        Outcome<QByteArray> outcome;
        channel->sendMessage(R"({"req":"devicetoken"})", "devicetoken", outcome.callback());
        channel->enqueueReadableData(QByteArray::fromStdString(row.answer.dump()));
        ASSERT_TRUE(outcome.arrived());
        EXPECT_EQ(outcome.failure<ChannelError>(), ChannelError::Case::unexpectedResponse);

        // Exactly one Response line is logged for the wrong answer, and the secret's marker
        // appears in no line at all.
        const QStringList responses = log.messages().filter(QStringLiteral("Response: "));
        ASSERT_EQ(responses.size(), 1) << log.messages().join(u'\n').toStdString();
        EXPECT_FALSE(log.messages().join(u'\n').contains(QLatin1String(TestSupport::secretMarker)));
        EXPECT_TRUE(responses[0].contains(QStringLiteral("<redacted>"))) << responses[0].toStdString();
        for (const QString& kept : row.kept)
            EXPECT_TRUE(responses[0].contains(kept)) << responses[0].toStdString();
    }
}

TEST_F(ChannelTest, TheSpeakersResponseTypeIsLoggedCutAndEscaped)
{
    const auto channel = makeChannel(512, false);
    // The type is quoted with its quote and line break escaped. Past 32 characters it is cut and
    // marked with an ellipsis and its full length: 40 x's plus END is 43 characters, of which 32
    // are shown.
    const struct {
        const char* name;
        QString responseType;
        QString shown;
    } cases[] = {
        {"short", "bondtokenauth", R"("bondtokenauth" vs "devicetoken")"},
        {"quote and line break", "a\"b\nc", R"("a\"b\nc" vs "devicetoken")"},
        {"long", QString(40, u'x') + "END",
         "\"" + QString(32, u'x') + "\"\u2026 (cut from 43 characters) vs \"devicetoken\""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraBluetooth.Channel"));
        Outcome<QByteArray> outcome;
        channel->sendMessage(R"({"req":"devicetoken"})", "devicetoken", outcome.callback());
        channel->enqueueReadableData(
            QByteArray::fromStdString(nlohmann::json{{"rsp", row.responseType.toStdString()}}.dump()));
        ASSERT_TRUE(outcome.arrived());
        QStringList notices;
        for (const TestSupport::LogEntry& entry : log.entries()) {
            // The mismatch is logged once, at notice level.
            if (entry.level == Logging::Level::notice)
                notices.append(entry.message);
        }
        EXPECT_EQ(notices, QStringList{"Unexpected response type: " + row.shown});
    }
}

TEST_F(ChannelTest, AnAnswerThatDoesNotDecodeFailsWithTheDecodingError)
{
    const auto channel = makeChannel(512, false);
    Outcome<Messages::ResultResponse<Messages::SayHelloRequest>> outcome;
    channel->sendRequest<Messages::SayHelloRequest, Messages::ResultResponse<Messages::SayHelloRequest>>(
        Messages::SayHelloRequest(), outcome.callback());
    // Result codes decode case-sensitively, so "NOERR" fails, and the decoding error reaches the
    // caller as it is.
    channel->enqueueReadableData(R"({"rsp":"hello","res":"NOERR"})");
    ASSERT_TRUE(outcome.arrived());
    EXPECT_TRUE(outcome.failedWith<JSON::DecodingError>());
}

TEST_F(ChannelTest, ValuesThatDoNotOpenFailTheRequestAndLeaveNothingBehind)
{
    const auto channel = makeChannel(512, true);
    const struct {
        const char* name;
        QByteArray value;
        std::function<bool(const Outcome<QByteArray>&)> expected;
    } cases[] = {
        {"not base64", "not base64!",
         [](const Outcome<QByteArray>& outcome) {
             return outcome.failure<Cipher::CipherError>() == Cipher::CipherError::Case::unableToBase64Decode;
         }},
        {"too short", QByteArray(20, 'a').toBase64(),
         [](const Outcome<QByteArray>& outcome) {
             return outcome.failure<Security::CryptoError>() == Security::CryptoError::Case::incorrectParameterSize;
         }},
        {"another key", Cipher(QByteArray(32, '\x01')).seal(R"("}")"),
         [](const Outcome<QByteArray>& outcome) {
             return outcome.failure<Security::CryptoError>() == Security::CryptoError::Case::authenticationFailure;
         }},
    };
    for (const auto& row : cases) {
        Outcome<QByteArray> outcome;
        channel->sendMessage(R"({"req":"hello"})", "hello", outcome.callback());
        channel->enqueueReadableData(radio.speaker->seal(R"({"rsp":"hello",)"));
        channel->enqueueReadableData(row.value);
        ASSERT_TRUE(outcome.wait()) << row.name;
        EXPECT_TRUE(row.expected(outcome)) << row.name;

        // The half answer before the bad value is gone: a whole one now reads alone.
        Outcome<QByteArray> next;
        channel->sendMessage(R"({"req":"hello"})", "hello", next.callback());
        channel->enqueueReadableData(radio.speaker->seal(R"({"rsp":"hello","res":"noerr"})"));
        ASSERT_TRUE(next.arrived()) << row.name;
        EXPECT_TRUE(next.succeeded()) << row.name;
    }
}

TEST_F(ChannelTest, LeftoversOfAnEarlierAnswerDoNotSpoilTheNextRequest)
{
    const auto channel = makeChannel(512, false);
    // Half an answer that nobody asked for, and a whole one without "rsp".
    channel->enqueueReadableData(R"({"rsp":"hello","res":)");
    Outcome<QByteArray> first;
    channel->sendMessage(R"({"req":"hello"})", "hello", first.callback());
    // This joins the leftover half into an object that never closes, so the first request hears
    // nothing.
    channel->enqueueReadableData(R"({"res":"noerr"})");
    EXPECT_FALSE(first.arrived());

    Outcome<QByteArray> second;
    // The second request supersedes the first. Its answer arrives as a value of its own and is
    // delivered alone.
    channel->sendMessage(R"({"req":"hello"})", "hello", second.callback());
    channel->enqueueReadableData(R"({"rsp":"hello","res":"noerr"})");
    ASSERT_TRUE(second.arrived());
    EXPECT_EQ(second.value(), QByteArray(R"({"rsp":"hello","res":"noerr"})"));
}

TEST_F(ChannelTest, AnAnswerGrowingPastTheLimitFailsTheRequest)
{
    const auto channel = makeChannel(512, false);
    Outcome<QByteArray> outcome;
    channel->sendMessage(R"({"req":"scan"})", "scan", outcome.callback());
    channel->enqueueReadableData(R"({"rsp":"scan","nets":[)");
    const QByteArray network = R"({"s":"network","l":-40,"f":2412},)";
    // Rounds stop once the failure arrives, and 100 rounds bound the loop if it never does.
    for (int round = 0; round < 100 && !outcome.arrived(); ++round) {
        channel->enqueueReadableData(network.repeated(100));
        TestSupport::processEvents();
    }
    EXPECT_EQ(outcome.failure<ChannelError>(), ChannelError::Case::responseTooLarge);

    Outcome<QByteArray> next;
    // The oversized bytes went with the failed request, so a short answer now reads alone.
    channel->sendMessage(R"({"req":"scan"})", "scan", next.callback());
    channel->enqueueReadableData(R"({"rsp":"scan","nets":[]})");
    ASSERT_TRUE(next.arrived());
    EXPECT_TRUE(next.succeeded());
}

TEST_F(ChannelTest, ASecondRequestFailsTheFirstInsteadOfLosingIt)
{
    const auto channel = makeChannel(512, false);
    Outcome<QByteArray> first;
    Outcome<QByteArray> second;
    channel->sendMessage(R"({"req":"hello"})", "hello", first.callback());
    channel->sendMessage(R"({"req":"devicetoken"})", "devicetoken", second.callback());
    // The first request hears superseded, while the second stays pending and takes the answer that
    // follows.
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.failure<ChannelError>(), ChannelError::Case::superseded);

    channel->enqueueReadableData(R"({"rsp":"devicetoken","token":"t"})");
    ASSERT_TRUE(second.arrived());
    EXPECT_TRUE(second.succeeded());
    EXPECT_EQ(first.calls(), 1);
}

TEST_F(ChannelTest, AFailedWriteFailsTheRequestWithItsError)
{
    const auto channel = makeChannel(512, false);
    Outcome<QByteArray> outcome;
    channel->sendMessage(R"({"req":"hello"})", "hello", outcome.callback());
    // The error given to writeFailed reaches the request unchanged, even one that otherwise comes
    // only from the framing checks.
    channel->writeFailed(std::make_exception_ptr(ChannelError(ChannelError::Case::tooManyChunks)));
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.failure<ChannelError>(), ChannelError::Case::tooManyChunks);
}
