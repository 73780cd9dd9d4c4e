// The volume road: a value set on a source's controls, through the volume throttle,
// the one-in-flight updater, the model's overlay, the command wire and the room
// session's 5-second handler, to the fake speaker's receipt of "source_set_volume"
// over a loopback TLS WebSocket. The anchor is the same JSON-RPC call with the same
// params, through the same callback bridge, straight on the primary's speaker
// session handler, as code that holds the speaker session would send it; it is
// timed to the same receipt on the same connection. What is measured is our own
// pacing and room layer over a speaker session, which no outside library offers, so
// the anchor is the road below it; that speaker road against a bare outside client
// (QWebSocket sending the same request bytes) is measured in the JSON-RPC round-trip
// benchmark. Both alternate within one loop
// and report median and 90th percentile in microseconds, and their ratio. Values go
// to the controls at least one throttle interval apart, so the throttle lets each
// through at once; the waits between them are not timed. Before each pair one untimed
// call wakes both ends of the connection (after an idle wait, whichever path goes
// first pays for waking the speaker's thread), and the two paths take turns going
// first; when the road goes first, one more untimed call, awaited in full, lets its
// answer in before the raw call is timed. Loggers run at level info, as for every
// path here. Every wait runs the event loop, which sleeps until something arrives.
// The fake speaker runs on a thread of its own, as a speaker elsewhere would.

#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Sources/NodraBrokerInterface.h"
#include "Sources/NodraSourceInterface.h"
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
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

const QString address = u"192.0.2.8"_s;
const QString serialNumber = u"NDR0008"_s;
const Storage::SourceInstance::Identifier source { Storage::RoomIdentifier(u"r1"_s),
                                                   Storage::SourceIdentifier(u"usbhost-1"_s) };

// Stamps, on the speaker's thread, each receipt of "source_set_volume".
class ReceiptClock {
public:
    explicit ReceiptClock(TestSupport::FakeSpeakerThread& speakerThread)
    {
        speakerThread.run([this](TestSupport::FakeSpeaker& speaker) {
            QObject::connect(&speaker, &TestSupport::FakeSpeaker::callReceived, &speaker, [this, &speaker] {
                if (speaker.calls().last().method != u"source_set_volume"_s)
                    return;
                m_lastReceipt.store(Clock::now().time_since_epoch().count());
                receipts.fetch_add(1);
                // Wakes the main thread's wait.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
            });
        });
    }

    // Runs the main loop until the speaker has received one more volume call, and
    // gives the time it did.
    Clock::time_point waitForReceipt(int before) const
    {
        while (receipts.load() == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return Clock::time_point(Clock::duration(m_lastReceipt.load()));
    }

    std::atomic<int> receipts { 0 };

private:
    std::atomic<Clock::rep> m_lastReceipt { 0 };
};

struct Fixture {
    TestSupport::TestSpeakerAnchors anchors;
    TestSupport::FakeSpeakerThread speakerThread { anchors, serialNumber };
    ReceiptClock receipts { speakerThread };
    TestSupport::FakeSpeakerNetwork network { anchors };
    std::shared_ptr<Storage::AccountStorage> storage = Storage::AccountStorage::create({});
    std::shared_ptr<NodraSessionVendor> nodraSessions;
    std::shared_ptr<RoomSessionVendor> roomSessions;
    std::shared_ptr<NodraSourceInterface> controls;
    std::shared_ptr<JSONRPCHandler> speakerHandler;

    Fixture()
    {
        network.route(address, speakerThread.speaker());
        Storage::Room storedRoom = TestSupport::storedRoom(u"r1"_s);
        storedRoom.nodraIdentifiers = { Storage::Nodra::SerialNumber(serialNumber) };
        Storage::Nodra speaker = TestSupport::storedNodra(serialNumber);
        speaker.role = Storage::Nodra::Role::primary;
        speaker.isOnline = true;
        speaker.ipAddress = address;
        const Storage::SourceInstance stored = TestSupport::storedSource(u"r1"_s, u"usbhost-1"_s, 0.5);
        Storage::AccountStorage::Update update;
        update.rooms = Storage::AccountStorage::UpdateMethod<Storage::Room>::replace({ { storedRoom.identifier(), storedRoom } });
        update.nodras = Storage::AccountStorage::UpdateMethod<Storage::Nodra>::replace({ { speaker.serialNumber(), speaker } });
        update.sourceInstances =
            Storage::AccountStorage::UpdateMethod<Storage::SourceInstance>::replace({ { stored.identifier(), stored } });
        storage->apply(update);

        nodraSessions = std::make_shared<NodraSessionVendor>(storage, network.configuration());
        roomSessions = std::make_shared<RoomSessionVendor>(storage, nodraSessions);
        controls = NodraSourceInterface::create(storage, roomSessions, source);
        const std::shared_ptr<RoomSession> room = roomSessions->session(source.roomIdentifier);
        if (!TestSupport::waitUntil([&] { return room->isConnected(); }))
            throw std::runtime_error("the room session did not connect");
        speakerHandler = room->nodraSession()->rpcHandler();
    }
};

Fixture* fixture = nullptr;

QCoro::Task<void> rawVolumeCall(double volume)
{
    const std::shared_ptr<JSONRPCHandler> handler = fixture->speakerHandler;
    std::function<void(Core::Completion<void>)> start = [handler, volume](Core::Completion<void> done) {
        handler->call(u"source_set_volume"_s,
                      NodraBrokerInterface::VolumeParams { source.sourceIdentifier.rawValue(), volume },
                      std::move(done));
    };
    co_await Core::awaitCallback<void>(std::move(start));
}

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const size_t index = std::min(samples.size() - 1, size_t(fraction * double(samples.size())));
    return samples[index];
}

// Runs the main loop, idle, until the time.
void idleUntil(Clock::time_point time)
{
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(time - Clock::now());
    if (remaining.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(remaining, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_VolumeRoadAgainstRawCall(benchmark::State& state)
{
    const auto interval = std::chrono::milliseconds(
        ThrottlingUpdater<double>::intervalMilliseconds(NodraSourceInterface::volumeInterval).count() + 5);
    ReceiptClock& speaker = fixture->receipts;
    std::vector<double> road, raw;
    int step = 0;
    Clock::time_point lastRoad = Clock::now();
    for (auto _ : state) {
        const double volume = 0.25 + 0.001 * (++step % 500);
        const auto timeRoad = [&] {
            const int before = speaker.receipts.load();
            const Clock::time_point start = Clock::now();
            fixture->controls->setVolume(volume);
            road.push_back(microseconds(speaker.waitForReceipt(before) - start));
        };
        // Awaited in full, so the road's answer is in too.
        const auto timeRaw = [&] {
            const int before = speaker.receipts.load();
            const Clock::time_point start = Clock::now();
            TestSupport::runTask(rawVolumeCall(volume));
            raw.push_back(microseconds(speaker.waitForReceipt(before) - start));
        };

        // Untimed: the throttle's interval ends with nothing kept, and one call wakes
        // both ends of the connection, so that neither path pays for a cold start.
        state.PauseTiming();
        idleUntil(lastRoad + interval);
        TestSupport::runTask(rawVolumeCall(volume));
        state.ResumeTiming();

        lastRoad = Clock::now();
        if (step % 2 == 0) {
            timeRoad();
            state.PauseTiming();
            TestSupport::runTask(rawVolumeCall(volume));
            state.ResumeTiming();
            timeRaw();
        } else {
            timeRaw();
            lastRoad = Clock::now();
            timeRoad();
        }
    }
    state.counters["road_median_us"] = percentile(road, 0.5);
    state.counters["road_p90_us"] = percentile(road, 0.9);
    state.counters["raw_median_us"] = percentile(raw, 0.5);
    state.counters["raw_p90_us"] = percentile(raw, 0.9);
    state.counters["ratio_median"] = percentile(road, 0.5) / percentile(raw, 0.5);
    state.counters["ratio_p90"] = percentile(road, 0.9) / percentile(raw, 0.9);
}

BENCHMARK(BM_VolumeRoadAgainstRawCall)->Unit(benchmark::kMicrosecond)->Iterations(300);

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
        TestSupport::runTask(rawVolumeCall(0.5));
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
