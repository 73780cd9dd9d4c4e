/*
 * Checks that AudioDeviceManager fills its devices value from InMemoryAudioHardware while being
 * constructed, then follows device additions and removals. It also checks that the manager holds
 * one hardware listener only while it exists.
 */
#include "CoreAudioTestSupport.h"
#include "TestSupport.h"

#include "CoreAudio/AudioDeviceManager.h"
#include "CoreAudio/InMemoryAudioHardware.h"

#include <gtest/gtest.h>

using namespace CoreAudio;
using namespace CoreAudioTest;

namespace {

// Reduces devices to their object IDs, so expectations compare plain numbers.
std::set<AudioObjectID> identifiers(const AudioDeviceManager::DeviceSet& devices)
{
    std::set<AudioObjectID> result;
    for (const AudioObject& device : devices)
        result.insert(device.objectID());
    return result;
}

TEST(AudioDeviceManager, HoldsTheCurrentDevicesAtOnceAndFollowsTheDeviceList)
{
    auto hardware = std::make_shared<InMemoryAudioHardware>();
    const AudioObjectID first = hardware->addDevice(QStringLiteral("one"), layoutWithLabels({}));
    const AudioObjectID second = hardware->addDevice(QStringLiteral("two"), layoutWithLabels({}));

    AudioDeviceManager manager(hardware);
    // No waiting is needed here, because both devices are present as soon as construction returns.
    EXPECT_EQ(identifiers(manager.devices.value()), (std::set<AudioObjectID> {first, second}));

    const AudioObjectID third = hardware->addDevice(QStringLiteral("three"), layoutWithLabels({}));
    hardware->removeDevice(first);
    // Later changes arrive through hardware notifications, so the test polls until the set
    // matches.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return identifiers(manager.devices.value()) == std::set<AudioObjectID> {second, third}; }));

}

TEST(AudioDeviceManager, StopsListeningWhenDestroyed)
{
    auto hardware = std::make_shared<InMemoryAudioHardware>();
    {
        AudioDeviceManager manager(hardware);
        // The manager's single listener is removed by its destructor.
        EXPECT_EQ(hardware->listenerCount(), 1u);
    }
    EXPECT_EQ(hardware->listenerCount(), 0u);
}

} // namespace
