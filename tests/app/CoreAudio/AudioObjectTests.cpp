/*
 * Checks AudioObject over InMemoryAudioHardware: typed property reads and writes, how failing
 * statuses become AudioObject::Error, and PropertyChangedPublisher. On subscribing, the publisher
 * sends the current value on the subscribing thread, then sends each later change from the
 * hardware's notification thread. Recorder collects values under a mutex because delivery can come
 * from either thread. The last tests exercise cancelling while notifications fire, and releasing
 * the hardware from inside a listener.
 */
#include "CoreAudioTestSupport.h"
#include "TestSupport.h"

#include "CoreAudio/AudioObject.h"
#include "CoreAudio/InMemoryAudioHardware.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace CoreAudio;
using namespace CoreAudioTest;

namespace {

// Each test gets its own empty hardware, so device IDs and listener counts start fresh.
class AudioObjectTest : public testing::Test {
protected:
    std::shared_ptr<InMemoryAudioHardware> hardware = std::make_shared<InMemoryAudioHardware>();
};

TEST_F(AudioObjectTest, ReadsTypedValuesAndReportsStatusesAsErrors)
{
    const AudioObjectID id = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels({1, U}));
    const AudioObject device(id, hardware);
    EXPECT_EQ(device.getPropertyData<QString>(nameAddress), QStringLiteral("Olvane Nodra"));
    EXPECT_EQ(labelsOf(device.getPropertyData<ChannelLayout>(preferredLayoutAddress)), (Labels {1, U}));
    EXPECT_EQ(AudioObject::system(hardware).getPropertyData<std::vector<AudioObjectID>>(devicesAddress),
              std::vector<AudioObjectID> {id});

    // Returns the status carried by the thrown error, or noErr if the read succeeds. It also
    // checks that every such error is the coreAudioError case.
    const auto statusOfRead = [](const AudioObject& object, const AudioObjectPropertyAddress& address) {
        try {
            object.getPropertyData<ChannelLayout>(address);
        } catch (const AudioObject::Error& error) {
            EXPECT_EQ(error.errorCase(), AudioObject::Error::Case::coreAudioError);
            return error.status();
        }
        return noErr;
    };
    hardware->failReads(id, preferredLayoutAddress, kAudioHardwareNotRunningError);
    EXPECT_EQ(statusOfRead(device, preferredLayoutAddress), kAudioHardwareNotRunningError);
    // ID 999 was never added, so the hardware reports a bad object.
    EXPECT_EQ(statusOfRead(AudioObject(999, hardware), preferredLayoutAddress), kAudioHardwareBadObjectError);
    // An unknown selector on an existing device gives the unknown-property status.
    EXPECT_EQ(statusOfRead(device, {fourCharCode("nope"), kAudioObjectPropertyScopeGlobal, 0}),
              kAudioHardwareUnknownPropertyError);

    // Malformed bytes throw the value type's error unchanged.
    hardware->failReads(id, preferredLayoutAddress, noErr);
    // With read failures cleared, these 31 zero bytes reach ChannelLayout's decoder, which throws
    // its own error rather than AudioObject::Error.
    hardware->setProperty(id, preferredLayoutAddress, QByteArray(31, '\0'));
    EXPECT_THROW(device.getPropertyData<ChannelLayout>(preferredLayoutAddress), ChannelLayout::Error);
}

// A layout with a custom tag and a non-zero coordinate round-trips field for field. A refused
// write throws the hardware's status and leaves the stored value as it was.
TEST_F(AudioObjectTest, WritesLayoutsAndReportsRefusals)
{
    const AudioObjectID id = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels({U, U}));
    const AudioObject device(id, hardware);
    ChannelLayout written = layoutWithLabels({1, 2});
    written.channelLayoutTag = 9;
    written.channelDescriptions[1].mCoordinates[2] = 1.5f;
    device.setPropertyData(preferredLayoutAddress, written);
    EXPECT_EQ(device.getPropertyData<ChannelLayout>(preferredLayoutAddress), written);

    hardware->failWrites(id, preferredLayoutAddress, kAudioHardwareIllegalOperationError);
    try {
        device.setPropertyData(preferredLayoutAddress, layoutWithLabels({2, 1}));
        ADD_FAILURE() << "the refused write did not throw";
    } catch (const AudioObject::Error& error) {
        EXPECT_EQ(error.status(), kAudioHardwareIllegalOperationError);
        // The description shows the case name, then the status in decimal and as four characters.
        EXPECT_EQ(error.description(), QStringLiteral("coreAudioError(1852797029 'nope')"));
    }
    // The value from the earlier successful write is still stored.
    EXPECT_EQ(device.getPropertyData<ChannelLayout>(preferredLayoutAddress), written);
}

// Follows one property: every value with the thread it arrived on.
struct Recorder {
    // Guards both vectors, since the receiver may run on the main thread or the notification
    // thread.
    std::mutex mutex;
    std::vector<QString> values;
    // Kept parallel to values: each entry records whether that value arrived on the application's
    // main thread.
    std::vector<bool> onMainThread;

    std::function<void(const QString&)> receiver()
    {
        // Captures this, so a Recorder must outlive its subscriptions. Each test declares its
        // recorder before the subscription, so the subscription is destroyed first.
        return [this](const QString& value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
            onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

TEST_F(AudioObjectTest, PublisherSendsTheCurrentValueAtOnceThenEachChangeFromTheNotificationThread)
{
    const AudioObjectID id = hardware->addDevice(QStringLiteral("first"), layoutWithLabels({}));
    const AudioObject::PropertyChangedPublisher<QString> names(AudioObject(id, hardware), nameAddress);
    Recorder recorder;
    Core::Subscription subscription = names.publisher().sink(recorder.receiver());
    // The first value is delivered synchronously inside sink().
    ASSERT_EQ(recorder.count(), 1u) << "the current value arrives before subscribing returns";

    hardware->setProperty(id, nameAddress, "second");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder.count() == 2; }));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.values, (std::vector<QString> {"first", "second"}));
        // The first value came on the test's main thread during sink(); the change came from the
        // notification thread.
        EXPECT_EQ(recorder.onMainThread, (std::vector<bool> {true, false}));
    }
    EXPECT_EQ(hardware->listenerCount(), 1u);

    subscription.cancel();
    // After cancel() returns, "third" and "fourth" must not reach recorder.
    EXPECT_EQ(hardware->listenerCount(), 0u) << "cancelling removes the listener";
    hardware->setProperty(id, nameAddress, "third");
    hardware->setProperty(id, nameAddress, "fourth");
    // A later subscriber's first value shows the notifications above have been handled.
    Recorder later;
    // The later subscriber gets the current value immediately, then "fifth". Once it has seen
    // "fifth", the notifications for "third" and "fourth" have also been handled, so a count still
    // at 2 shows nothing arrived late.
    Core::Subscription witness = names.publisher().sink(later.receiver());
    hardware->setProperty(id, nameAddress, "fifth");
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        std::lock_guard lock(later.mutex);
        return later.values.back() == QStringLiteral("fifth");
    }));
    EXPECT_EQ(recorder.count(), 2u);
}

// A failed initial read sends nothing but keeps the subscription. Later notifications whose read
// fails are skipped without ending it.
TEST_F(AudioObjectTest, UnreadablePropertySendsNothingUntilANotificationReadsIt)
{
    const AudioObjectID id = hardware->addDevice(QStringLiteral("name"), layoutWithLabels({}));
    hardware->failReads(id, nameAddress, kAudioHardwareUnspecifiedError);
    const AudioObject::PropertyChangedPublisher<QString> names(AudioObject(id, hardware), nameAddress);
    Recorder recorder;
    Core::Subscription subscription = names.publisher().sink(recorder.receiver());
    EXPECT_EQ(recorder.count(), 0u);

    // Still failing: nothing, and still subscribed. Notifications are handled in order,
    // so once the witness has seen a later one, this one has been handled.
    hardware->notifyChange(id, nameAddress);
    // Watches another property of the same device. Its sink counts the synchronous initial value
    // as 1 and the following notification as 2.
    std::atomic<int> witnessed {0};
    Core::Subscription witness =
        AudioObject::PropertyChangedPublisher<ChannelLayout>(AudioObject(id, hardware), preferredLayoutAddress)
            .publisher()
            .sink([&](const ChannelLayout&) { ++witnessed; });
    hardware->notifyChange(id, preferredLayoutAddress);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return witnessed.load() == 2; }));
    EXPECT_EQ(recorder.count(), 0u);

    // Once reads succeed again, the notification from setProperty is read and delivered as the
    // first value.
    hardware->failReads(id, nameAddress, noErr);
    hardware->setProperty(id, nameAddress, "readable");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder.count() == 1; }));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.values, std::vector<QString> {"readable"});
}

// Notifications keep firing on the hardware's thread while subscriptions are made and
// cancelled on this one: nothing is delivered after a cancel returns, every listener
// is gone at the end, and the sanitizer builds see no use after free or race.
TEST_F(AudioObjectTest, CancellingWhileNotificationsFireFromAnotherThreadIsSafe)
{
    const AudioObjectID id = hardware->addDevice(QStringLiteral("name"), layoutWithLabels({}));
    const AudioObject::PropertyChangedPublisher<QString> names(AudioObject(id, hardware), nameAddress);
    std::atomic<bool> stop {false};
    // Notifications are fired continuously until stop is set, so subscribe and cancel race against
    // them.
    std::thread notifier([&] {
        while (!stop.load())
            hardware->notifyChange(id, nameAddress);
    });

    std::atomic<int> lateDeliveries {0};
    // Each of the 300 rounds subscribes through map(), so cancelling must also tear down the
    // mapping stage.
    for (int round = 0; round < 300; ++round) {
        // The flag is shared with the closure, so a call after the round has ended still touches
        // valid memory.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        Core::Subscription subscription = names.publisher().map([](const QString& name) { return name.size(); }).sink(
            [cancelled, &lateDeliveries](qsizetype) {
                if (cancelled->load())
                    ++lateDeliveries;
            });
        // Yielding on every third round varies how cancel lines up with notifications.
        if (round % 3 == 0)
            std::this_thread::yield();
        subscription.cancel();
        // The flag is set only after cancel() returns, so any delivery that sees true came after
        // the cancel.
        cancelled->store(true);
    }
    stop.store(true);
    notifier.join();
    EXPECT_EQ(lateDeliveries.load(), 0);
    EXPECT_EQ(hardware->listenerCount(), 0u);
}

// The last handle on a hardware can go away inside a listener, on the notification thread.
TEST(AudioObjectLifetime, HardwareReleasedOnItsOwnNotificationThreadShutsDownCleanly)
{
    auto hardware = std::make_shared<InMemoryAudioHardware>();
    const AudioObjectID id = hardware->addDevice(QStringLiteral("name"), layoutWithLabels({}));
    std::weak_ptr<InMemoryAudioHardware> weak = hardware;
    std::atomic<bool> mainLetGo {false};
    std::atomic<bool> done {false};
    // The subscription is held through a shared_ptr captured by its own listener, so the listener
    // can cancel it. After hardware.reset() on the main thread, the subscription's AudioObject
    // holds the last handle on the hardware.
    auto subscription = std::make_shared<Core::Subscription>();
    *subscription = AudioObject::PropertyChangedPublisher<QString>(AudioObject(id, hardware), nameAddress)
                        .publisher()
                        .dropFirst()
                        .sink([subscription, &mainLetGo, &done](const QString&) {
                            // The listener spins until the main thread has dropped its handle, so
                            // the cancel below releases the hardware on the notification thread.
                            while (!mainLetGo.load())
                                std::this_thread::yield();
                            subscription->cancel(); // the subscription held the last handle
                            done.store(true);
                        });
    hardware->setProperty(id, nameAddress, "changed");
    hardware.reset();
    mainLetGo.store(true);
    // done shows the listener has finished; the expired weak pointer shows the hardware was
    // destroyed.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.load() && weak.expired(); }));
}

} // namespace
