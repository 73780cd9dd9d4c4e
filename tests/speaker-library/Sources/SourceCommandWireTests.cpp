/*
 * Tests NodraBrokerInterface's wire format: for each command, the method name, params and expected
 * result type that a FakeRPCHandler records, plus how errors and badly shaped results reach the
 * caller. Most commands report through a callback, which outcomeOf checks fires exactly once.
 * activate and deactivate return tasks that runTask awaits and that throw on failure. The last
 * test checks the log line that shows which transport dispatch each control takes.
 */
#include "Sources/NodraBrokerInterface.h"

#include "FakeRPCHandler.h"
#include "JSON-RPC/Error.h"
#include "JSON/DecodingError.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <optional>

using namespace Qt::StringLiterals;
using namespace TestSupport;
using Control = Storage::SourceInstance::TransportControl::Control;
using Position = Storage::SourceInstance::Position;

namespace {

const bool logCaptureInstalled = LogCapture::install();

// Only the source part of this identifier appears in the params; room-7 is never sent.
const Storage::SourceInstance::Identifier instance { Storage::RoomIdentifier(u"room-7"_s),
                                                     Storage::SourceIdentifier(u"usbhost-1"_s) };

// The decoded "Source" result that source_transport calls expect; the other commands expect a
// plain string.
const JSON::Value minimalSource = { { "id", "usbhost-1" },  { "name", "usb" },      { "displayName", "USB" },
                                    { "type", "usbhost" },   { "active", true },     { "mute", false },
                                    { "volume", 0.5 },       { "state", "playing" } };

// Runs a callback-form command and waits for its one outcome.
std::optional<Core::Result<void>> outcomeOf(const std::function<void(NodraBrokerInterface::Callback)>& command)
{
    // Stays empty if the callback never fires; calls counts firings so a second one is caught.
    std::optional<Core::Result<void>> outcome;
    int calls = 0;
    command([&](Core::Result<void> result) {
        ++calls;
        outcome.emplace(std::move(result));
    });
    EXPECT_TRUE(waitUntil([&] { return calls > 0; }));
    // Lets any further callback still queued fire before the count is checked.
    processEvents();
    EXPECT_EQ(calls, 1);
    return outcome;
}

template <typename E>
bool failsWith(const Core::Result<void>& result)
{
    // A success has no error, so it fails nothing.
    if (result.isSuccess())
        return false;
    try {
        // The error is an exception pointer, so rethrowing it is how its type gets tested; any
        // other type gives false.
        std::rethrow_exception(result.error());
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

Storage::SourceInstance::Positions twoHandles()
{
    Storage::SourceInstance::Positions positions;
    // left is sent under key "L" with its snap serial and version. Below, source is sent under
    // "0", and its absent snap goes out as "".
    positions.insert(Position::Key::left, Position { -0.5, 1.25, 90, Storage::NodraSerialNumber(u"NDR-42"_s), u"7"_s });
    positions.insert(Position::Key::source, Position { 0, 0.5, 0, std::nullopt, u""_s });
    return positions;
}

} // namespace

TEST(SourceCommandWire, EveryCommandSendsItsMethodAndParams)
{
    struct Row {
        const char* name;
        std::function<void(NodraBrokerInterface&, NodraBrokerInterface::Callback)> command;
        const char* method;
        JSON::Value params;
        const char* expectedResultType;
        JSON::Value answer;
    };
    const JSON::Value sourceOnly = { { "source_id", "usbhost-1" } };
    // play, pause, previous and next each have their own method, carry named params and expect a
    // string. Any other control, including "Play" with a capital P, goes to source_transport with
    // positional [id, control] and expects a Source. Volumes are sent as given, even out of range.
    const Row rows[] = {
        { "mute", [](auto& b, auto cb) { b.mute(cb); }, "source_mute", sourceOnly, "QString", "ok" },
        { "unmute", [](auto& b, auto cb) { b.unmute(cb); }, "source_unmute", sourceOnly, "QString", "ok" },
        { "volume", [](auto& b, auto cb) { b.setVolume(0.35, cb); }, "source_set_volume",
          { { "source_id", "usbhost-1" }, { "volume", 0.35 } }, "QString", "ok" },
        { "volume out of range goes unchanged", [](auto& b, auto cb) { b.setVolume(-12.125, cb); },
          "source_set_volume", { { "source_id", "usbhost-1" }, { "volume", -12.125 } }, "QString", "ok" },
        { "whole volume", [](auto& b, auto cb) { b.setVolume(1, cb); }, "source_set_volume",
          { { "source_id", "usbhost-1" }, { "volume", 1 } }, "QString", "ok" },
        { "play", [](auto& b, auto cb) { b.transportControl(Control::play, cb); }, "source_play", sourceOnly,
          "QString", "ok" },
        { "pause", [](auto& b, auto cb) { b.transportControl(Control::pause, cb); }, "source_pause", sourceOnly,
          "QString", "ok" },
        { "previous", [](auto& b, auto cb) { b.transportControl(Control::previous, cb); }, "source_previous",
          sourceOnly, "QString", "ok" },
        { "next", [](auto& b, auto cb) { b.transportControl(Control::next, cb); }, "source_next", sourceOnly,
          "QString", "ok" },
        { "capital Play is not play", [](auto& b, auto cb) { b.transportControl(Control(u"Play"_s), cb); },
          "source_transport", { "usbhost-1", "Play" }, "Source", minimalSource },
        { "shuffle", [](auto& b, auto cb) { b.transportControl(Control::enableShuffle, cb); },
          "source_transport", { "usbhost-1", "enableShuffle" }, "Source", minimalSource },
        { "no stem positions", [](auto& b, auto cb) { b.setStemPositions({}, cb); }, "source_set_stem_positions",
          { { "source_id", "usbhost-1" }, { "handles", JSON::Value::object() } }, "QString", "ok" },
        { "stem positions", [](auto& b, auto cb) { b.setStemPositions(twoHandles(), cb); },
          "source_set_stem_positions",
          { { "source_id", "usbhost-1" },
            { "handles",
              { { "L", { { "x", -0.5 }, { "y", 1.25 }, { "rotation", 90 }, { "snap_to_nodra", "NDR-42" },
                         { "version", "7" } } },
                { "0", { { "x", 0 }, { "y", 0.5 }, { "rotation", 0 }, { "snap_to_nodra", "" },
                         { "version", "" } } } } } },
          "QString", "ok" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every call to this handler is answered with the row's answer.
        auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(row.answer));
        NodraBrokerInterface broker(handler, instance);
        const auto outcome = outcomeOf([&](auto callback) { row.command(broker, callback); });
        ASSERT_TRUE(outcome && outcome->isSuccess());
        ASSERT_EQ(handler->calls.size(), 1);
        EXPECT_EQ(handler->calls[0].method, QString::fromUtf8(row.method));
        EXPECT_EQ(handler->calls[0].params, row.params) << handler->calls[0].params.dump();
        // The handler records the type the broker asked it to decode the result as.
        EXPECT_EQ(handler->calls[0].expectedResultType, QString::fromUtf8(row.expectedResultType));
    }
}

TEST(SourceCommandWire, ActivationAwaitsTheAnswer)
{
    auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result("ok"));
    NodraBrokerInterface broker(handler, instance);
    // Each task is awaited, so the two calls are recorded in order.
    runTask(broker.activate());
    runTask(broker.deactivate());
    ASSERT_EQ(handler->calls.size(), 2);
    EXPECT_EQ(handler->calls[0].method, u"source_activate"_s);
    EXPECT_EQ(handler->calls[1].method, u"source_deactivate"_s);
    for (const auto& call : handler->calls)
        EXPECT_EQ(call.params, (JSON::Value { { "source_id", "usbhost-1" } }));
}

TEST(SourceCommandWire, FailuresReachTheCallerUnchanged)
{
    // A JSON-RPC error thrown from the handler must reach every caller as the same error.
    const JSONRPC::Error refused(JSONRPC::Error::Code::serverError, u"takes 1 positional argument but 2 were given"_s);
    auto failing = std::make_shared<FakeRPCHandler>([refused](const FakeRPCHandler::Call&) -> JSON::Value {
        throw refused;
    });
    NodraBrokerInterface failingBroker(failing, instance);
    try {
        // activate reports failure by throwing from the awaited task, not through a callback.
        runTask(failingBroker.activate());
        ADD_FAILURE() << "activate succeeded";
    } catch (const JSONRPC::Error& error) {
        EXPECT_EQ(error, refused);
    }
    const auto played = outcomeOf([&](auto callback) { failingBroker.transportControl(Control::play, callback); });
    EXPECT_TRUE(played && failsWith<JSONRPC::Error>(*played));
    const auto shuffled = outcomeOf([&](auto cb) { failingBroker.transportControl(Control::enableShuffle, cb); });
    EXPECT_TRUE(shuffled && failsWith<JSONRPC::Error>(*shuffled));

    // Results of the wrong shape fail to decode.
    struct Row {
        const char* name;
        JSON::Value answer;
        std::function<void(NodraBrokerInterface&, NodraBrokerInterface::Callback)> command;
    };
    // Each answer has the wrong shape for the result type its method expects, so decoding fails.
    const Row rows[] = {
        { "mute answered with null", nullptr, [](auto& b, auto cb) { b.mute(cb); } },
        { "volume answered with an object", JSON::Value::object(), [](auto& b, auto cb) { b.setVolume(1, cb); } },
        { "next answered with a number", 3, [](auto& b, auto cb) { b.transportControl(Control::next, cb); } },
        { "transport answered with a string", "ok",
          [](auto& b, auto cb) { b.transportControl(Control::stop, cb); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(row.answer));
        NodraBrokerInterface broker(handler, instance);
        const auto outcome = outcomeOf([&](auto callback) { row.command(broker, callback); });
        EXPECT_TRUE(outcome && failsWith<JSON::DecodingError>(*outcome));
    }
}

TEST(SourceCommandWire, TransportCommandsLogWhichDispatchTheyTake)
{
    ASSERT_TRUE(logCaptureInstalled);
    LogCapture log(u"com.olvane.NodraTower.SourceInterface"_s);
    auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(minimalSource));
    NodraBrokerInterface broker(handler, instance);
    // The dispatch line is logged when the call is made, so it can be checked before any answer
    // arrives.
    broker.transportControl(Control::play, {});
    broker.transportControl(Control::stop, {});
    // play takes the faster dedicated method and stop the legacy source_transport, as in the wire
    // rows above.
    EXPECT_EQ(log.messages(), (QStringList { u"Using faster dispatch for Control(rawValue: \"play\")"_s,
                                             u"Using legacy dispatch for Control(rawValue: \"stop\")"_s }));
    // Waits until both calls have reached the handler.
    ASSERT_TRUE(waitUntil([&] { return handler->calls.size() == 2; }));
}
