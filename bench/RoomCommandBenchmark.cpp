// A source command ("source_mute" for one source) through a room session: the
// command wire over the room's 5-second handler, which waits for the primary's
// handler and forwards the call to the primary's speaker session, over a loopback
// TLS WebSocket to a fake speaker. The anchor is the same JSON-RPC call, through
// the same callback bridge, straight on the speaker session's own handler, as code
// that holds the speaker session would send it. Both reach the same speaker over
// the same connection, alternate within one loop and report their means and ratio.
// A third path, the speaker session's own bounded wait (rpcHandler(5)), shows how
// much of the difference the wait for a handler takes.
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

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

class DroppingHandler final : public Logging::LogHandler {
public:
    DroppingHandler() { setLogLevel(Logging::Level::info); }
    void log(Logging::Level, const QString& message, const Logging::Metadata&, const char*, const char*, const char*,
             int) override
    {
        benchmark::DoNotOptimize(message.size());
    }
};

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

// All three alternate in one loop, so that all see the same machine load.
void BM_PairedSpeakerAndRoom(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration straight {}, waiting {}, room {};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        TestSupport::runTask(straightOnSpeaker());
        const auto t1 = Clock::now();
        TestSupport::runTask(onSpeaker(fixture->speakerWaitingHandler));
        const auto t2 = Clock::now();
        TestSupport::runTask(throughRoom());
        const auto t3 = Clock::now();
        straight += t1 - t0;
        waiting += t2 - t1;
        room += t3 - t2;
    }
    const auto mean = [&](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() / double(state.iterations());
    };
    state.counters["speaker_us"] = mean(straight);
    state.counters["speaker_wait_us"] = mean(waiting);
    state.counters["room_us"] = mean(room);
    state.counters["ratio"] = mean(room) / mean(straight);
}

BENCHMARK(BM_SameCallStraightOnSpeakerSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SourceCommandThroughRoomSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedSpeakerAndRoom)->Unit(benchmark::kMicrosecond);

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
