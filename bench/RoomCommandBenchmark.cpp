// A source command ("source_mute" for one source) through a room session: the
// command wire over the room's 5-second handler, which waits for the primary's
// handler and forwards the call to the primary's speaker session, over a loopback
// TLS WebSocket to a fake speaker. The anchor is the same JSON-RPC call, through
// the same callback bridge, straight on the speaker session's own handler, as code
// that holds the speaker session would send it. What is measured is the room
// session's layer over a speaker session, a road no outside library offers: the
// room's choice of primary and its bounded wait. So the anchor is the road below
// it; that speaker road against a bare outside client (QWebSocket sending the same
// request bytes) is measured in the JSON-RPC round-trip benchmark.
// Both reach the same speaker over the same connection, alternate within one loop
// (the order rotating from round to round, after untimed warm-up rounds) and report
// medians and 90th percentiles in microseconds, and the ratio of the medians. A third
// path, the speaker session's own bounded wait (rpcHandler(5)), shows how much of the
// difference the wait for a handler takes. Every wait runs the event loop, which
// sleeps until something arrives.
// The fake speaker runs on a thread of its own, as a speaker elsewhere would.

#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Sources/NodraBrokerInterface.h"
#include "Storage/AccountStorage.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"

#include "AccountFixtures.h"
#include "FakeSpeaker.h"
#include "FakeSpeakerThread.h"
#include "FakeSpeakerNetwork.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"
#include "helpers/DroppingHandler.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString address = u"192.0.2.7"_s;
const QString serialNumber = u"NDR0007"_s;
const Storage::SourceInstance::Identifier source { Storage::RoomIdentifier(u"r1"_s),
                                                   Storage::SourceIdentifier(u"usbhost-1"_s) };

struct Fixture {
    TestSupport::TestSpeakerAnchors anchors;
    TestSupport::FakeSpeakerThread speakerThread { anchors, serialNumber };
    TestSupport::FakeSpeakerNetwork network { anchors };
    std::shared_ptr<Storage::AccountStorage> storage = Storage::AccountStorage::create({});
    std::shared_ptr<NodraSessionVendor> nodraSessions;
    std::unique_ptr<RoomSessionVendor> roomSessions;
    std::shared_ptr<RoomSession> room;
    std::unique_ptr<NodraBrokerInterface> roomBroker;
    std::shared_ptr<JSONRPCHandler> speakerHandler;
    std::shared_ptr<JSONRPCHandler> speakerWaitingHandler;

    Fixture()
    {
        network.route(address, speakerThread.speaker());
        Storage::Room storedRoom = TestSupport::storedRoom(u"r1"_s);
        storedRoom.nodraIdentifiers = { Storage::Nodra::SerialNumber(serialNumber) };
        Storage::Nodra speaker = TestSupport::storedNodra(serialNumber);
        speaker.role = Storage::Nodra::Role::primary;
        speaker.isOnline = true;
        speaker.ipAddress = address;
        Storage::AccountStorage::Update update;
        update.rooms = Storage::AccountStorage::UpdateMethod<Storage::Room>::replace({ { storedRoom.identifier(), storedRoom } });
        update.nodras = Storage::AccountStorage::UpdateMethod<Storage::Nodra>::replace({ { speaker.serialNumber(), speaker } });
        storage->apply(update);

        nodraSessions = std::make_shared<NodraSessionVendor>(storage, network.configuration());
        roomSessions = std::make_unique<RoomSessionVendor>(storage, nodraSessions);
        room = roomSessions->session(source.roomIdentifier);
        roomBroker = std::make_unique<NodraBrokerInterface>(room->rpcHandler(5.0), source);
        if (!TestSupport::waitUntil([this] { return room->isConnected(); }))
            throw std::runtime_error("the room session did not connect");
        speakerHandler = room->nodraSession()->rpcHandler();
        speakerWaitingHandler = room->nodraSession()->rpcHandler(5.0);
    }
};

Fixture* fixture = nullptr;

QCoro::Task<void> throughRoom()
{
    std::function<void(Core::Completion<void>)> start = [](Core::Completion<void> done) {
        fixture->roomBroker->mute(std::move(done));
    };
    co_await Core::awaitCallback<void>(std::move(start));
}

QCoro::Task<void> onSpeaker(std::shared_ptr<JSONRPCHandler> handler)
{
    std::function<void(Core::Completion<void>)> start = [handler](Core::Completion<void> done) {
        handler->call(u"source_mute"_s, NodraBrokerInterface::SourceParams { source.sourceIdentifier.rawValue() },
                      std::move(done));
    };
    co_await Core::awaitCallback<void>(std::move(start));
}

QCoro::Task<void> straightOnSpeaker()
{
    return onSpeaker(fixture->speakerHandler);
}

void BM_SourceCommandThroughRoomSession(benchmark::State& state)
{
    for (auto _ : state)
        TestSupport::runTask(throughRoom());
}

void BM_SameCallStraightOnSpeakerSession(benchmark::State& state)
{
    for (auto _ : state)
        TestSupport::runTask(straightOnSpeaker());
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())))];
}

// All three alternate in one loop, so that all see the same machine load; the one
// that goes first changes from round to round.
void BM_PairedSpeakerAndRoom(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::function<QCoro::Task<void>()> paths[] = {
        [] { return straightOnSpeaker(); },
        [] { return onSpeaker(fixture->speakerWaitingHandler); },
        [] { return throughRoom(); },
    };
    std::vector<double> samples[3];
    for (int round = 0; round < 50; ++round) // warm-up, not counted
        for (const auto& path : paths)
            TestSupport::runTask(path());
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            const int path = (round + turn) % 3;
            const auto start = Clock::now();
            TestSupport::runTask(paths[path]());
            samples[path].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        ++round;
    }
    state.counters["speaker_median_us"] = percentile(samples[0], 0.5);
    state.counters["speaker_p90_us"] = percentile(samples[0], 0.9);
    state.counters["speaker_wait_median_us"] = percentile(samples[1], 0.5);
    state.counters["room_median_us"] = percentile(samples[2], 0.5);
    state.counters["room_p90_us"] = percentile(samples[2], 0.9);
    state.counters["ratio_median"] = percentile(samples[2], 0.5) / percentile(samples[0], 0.5);
}

BENCHMARK(BM_SameCallStraightOnSpeakerSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SourceCommandThroughRoomSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedSpeakerAndRoom)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        Fixture instance;
        fixture = &instance;
        // Warm up: first-use loggers, buffers.
        TestSupport::runTask(straightOnSpeaker());
        TestSupport::runTask(throughRoom());
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
