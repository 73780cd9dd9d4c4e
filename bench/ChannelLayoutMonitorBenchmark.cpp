// How fast the channel-layout monitor reacts: from a speaker device appearing on the
// in-memory hardware (eight unlabelled channels, one unrelated device beside it) to its
// preferred layout written. Measured in the same run, interleaved, against two anchors:
//  - the bare read-and-write of the same property through the layer, on the calling
//    thread (AudioObject reads the layout, sets the eight labels, writes it back);
//  - the same reaction written by hand the way a user of the layer would: a listener
//    block on the device list that reads the list, the new device's name and layout and
//    writes the labels, on the hardware's notification thread like the monitor.
// Both reactions run on a hardware of their own (same devices, same bytes); the time
// runs from the device being added to the write arriving at the hardware, so both
// include the hand-off to the notification thread and the wake-up of this one. The
// monitor's info lines are formatted and then dropped by the log handler.
// Reported: medians in microseconds and the monitor's ratio to each anchor.

#include "CoreAudio/AudioDeviceManager.h"
#include "CoreAudio/ChannelLayoutMonitor.h"
#include "CoreAudio/InMemoryAudioHardware.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace CoreAudio;
using Clock = std::chrono::steady_clock;

class DroppingHandler final : public Logging::LogHandler {
public:
    DroppingHandler() { setLogLevel(Logging::Level::info); }
    void log(Logging::Level, const QString&, const Logging::Metadata&, const char*, const char*, const char*,
             int) override
    {
    }
};

// A property nobody else uses: notifying it marks that earlier notifications are done.
constexpr AudioObjectPropertyAddress fenceAddress {fourCharCode("fenc"), kAudioObjectPropertyScopeGlobal,
                                                   kAudioObjectPropertyElementMain};

const std::vector<std::uint32_t> eightLabels {1, 2, 3, 4, 5, 6, 33, 34};

ChannelLayout unlabelled(std::size_t channels)
{
    ChannelLayout layout;
    layout.channelDescriptions.assign(channels, AudioChannelDescription {kAudioChannelLabel_Unknown, 0, {0, 0, 0}});
    return layout;
}

// One hardware with an unrelated device, a way to wait for a layout write and a fence
// for its notification thread.
class Bench {
public:
    Bench()
    {
        hardware->addDevice(QStringLiteral("Built-in Output"), unlabelled(2));
        hardware->setWriteObserver([this](AudioObjectID, const AudioObjectPropertyAddress&) {
            std::lock_guard lock(m_mutex);
            ++m_writes;
            m_signal.notify_all();
        });
        m_fence = std::make_shared<const AudioHardware::ListenerBlock>([this](const auto&) {
            std::lock_guard lock(m_mutex);
            ++m_fences;
            m_signal.notify_all();
        });
        hardware->addPropertyListenerBlock(kAudioObjectSystemObject, fenceAddress, m_fence);
    }
    ~Bench() { hardware->removePropertyListenerBlock(kAudioObjectSystemObject, fenceAddress, m_fence); }

    // Time from adding a speaker device to its layout written; the device is then
    // removed and that removal fully handled, outside the time.
    Clock::duration reactionTime()
    {
        const int writesBefore = writes();
        const auto start = Clock::now();
        const AudioObjectID device = hardware->addDevice(QStringLiteral("Olvane Nodra"), unlabelled(8));
        {
            std::unique_lock lock(m_mutex);
            m_signal.wait(lock, [&] { return m_writes > writesBefore; });
        }
        const auto elapsed = Clock::now() - start;
        hardware->removeDevice(device);
        fence();
        return elapsed;
    }

    void fence()
    {
        std::unique_lock lock(m_mutex);
        const int target = m_fences + 1;
        lock.unlock();
        hardware->notifyChange(kAudioObjectSystemObject, fenceAddress);
        lock.lock();
        m_signal.wait(lock, [&] { return m_fences >= target; });
    }

    int writes()
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }

    std::shared_ptr<InMemoryAudioHardware> hardware = std::make_shared<InMemoryAudioHardware>();

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    int m_writes = 0;
    int m_fences = 0;
    AudioHardware::ListenerBlockReference m_fence;
};

// The reaction written by hand over the layer: no publishers, no device set, names read
// only for devices not seen before.
class HandWrittenReaction {
public:
    explicit HandWrittenReaction(std::shared_ptr<InMemoryAudioHardware> hardware) : m_hardware(std::move(hardware))
    {
        m_block = std::make_shared<const AudioHardware::ListenerBlock>([this](const auto&) { react(); });
        m_hardware->addPropertyListenerBlock(kAudioObjectSystemObject, devicesPropertyAddress, m_block);
        react();
    }
    ~HandWrittenReaction() { m_hardware->removePropertyListenerBlock(kAudioObjectSystemObject, devicesPropertyAddress, m_block); }

private:
    void react()
    {
        try {
            const auto identifiers =
                AudioObject::system(m_hardware).getPropertyData<std::vector<AudioObjectID>>(devicesPropertyAddress);
            for (AudioObjectID identifier : identifiers) {
                if (m_known.contains(identifier))
                    continue;
                const AudioObject device(identifier, m_hardware);
                if (device.getPropertyData<QString>(namePropertyAddress) != QLatin1String("Olvane Nodra"))
                    continue;
                ChannelLayout layout = device.getPropertyData<ChannelLayout>(preferredLayoutPropertyAddress);
                if (layout.channelDescriptions.size() != eightLabels.size())
                    continue;
                for (std::size_t index = 0; index < eightLabels.size(); ++index)
                    layout.channelDescriptions[index].mChannelLabel = eightLabels[index];
                device.setPropertyData(preferredLayoutPropertyAddress, layout);
            }
            m_known = std::set<AudioObjectID>(identifiers.begin(), identifiers.end());
        } catch (const std::exception&) {
        }
    }

    std::shared_ptr<InMemoryAudioHardware> m_hardware;
    AudioHardware::ListenerBlockReference m_block;
    std::set<AudioObjectID> m_known;
};

double medianMicroseconds(std::vector<Clock::duration> samples)
{
    std::sort(samples.begin(), samples.end());
    return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

void BM_MonitorReaction(benchmark::State& state)
{
    Bench monitored;
    AudioDeviceManager manager(monitored.hardware);
    ChannelLayoutMonitor monitor(manager);

    Bench handWritten;
    HandWrittenReaction reaction(handWritten.hardware);

    Bench bare;
    const AudioObject bareDevice(bare.hardware->addDevice(QStringLiteral("Olvane Nodra"), unlabelled(8)), bare.hardware);

    std::vector<Clock::duration> monitorTimes, handWrittenTimes, readWriteTimes;
    for (auto _ : state) {
        const Clock::duration monitorTime = monitored.reactionTime();
        state.SetIterationTime(std::chrono::duration<double>(monitorTime).count());
        monitorTimes.push_back(monitorTime);
        handWrittenTimes.push_back(handWritten.reactionTime());

        const auto start = Clock::now();
        ChannelLayout layout = bareDevice.getPropertyData<ChannelLayout>(preferredLayoutPropertyAddress);
        for (std::size_t index = 0; index < eightLabels.size(); ++index)
            layout.channelDescriptions[index].mChannelLabel = eightLabels[index];
        bareDevice.setPropertyData(preferredLayoutPropertyAddress, layout);
        readWriteTimes.push_back(Clock::now() - start);
        bare.fence(); // the write's own notification, outside the time
    }

    const double monitorMedian = medianMicroseconds(monitorTimes);
    const double handWrittenMedian = medianMicroseconds(handWrittenTimes);
    const double readWriteMedian = medianMicroseconds(readWriteTimes);
    state.counters["monitor_us"] = monitorMedian;
    state.counters["handwritten_us"] = handWrittenMedian;
    state.counters["readwrite_us"] = readWriteMedian;
    state.counters["x_handwritten"] = monitorMedian / handWrittenMedian;
    state.counters["x_readwrite"] = monitorMedian / readWriteMedian;
}
BENCHMARK(BM_MonitorReaction)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
