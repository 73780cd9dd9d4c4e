#include "CoreAudio/PropertyListenerRegistry.h"

#include "Core/SerialQueue.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace CoreAudio {

// Queued deliveries hold this, not the registry: they may outlive it.
struct PropertyListenerRegistry::Shared {
    struct Registration {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioHardware::ListenerBlockReference block;
    };

    void deliver(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses)
    {
        std::vector<AudioHardware::ListenerBlockReference> blocks;
        {
            std::lock_guard lock(mutex);
            for (const Registration& each : registrations) {
                if (each.object == object
                    && std::find(addresses.begin(), addresses.end(), each.address) != addresses.end())
                    blocks.push_back(each.block);
            }
        }
        // Called without the lock: a block may add or remove listeners.
        for (const auto& block : blocks) {
            try {
                (*block)(addresses);
            } catch (...) {
                // A listener's failure is its own; the others still hear of the change.
            }
        }
    }

    mutable std::mutex mutex;
    std::vector<Registration> registrations; // guarded by mutex
    std::unique_ptr<Core::SerialQueue> thread; // guarded by mutex; null once shut down
};

PropertyListenerRegistry::PropertyListenerRegistry(const QString& threadLabel)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->thread = std::make_unique<Core::SerialQueue>(threadLabel);
}

PropertyListenerRegistry::~PropertyListenerRegistry()
{
    shutdown();
}

OSStatus PropertyListenerRegistry::add(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                       AudioHardware::ListenerBlockReference block)
{
    if (!block)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard lock(m_shared->mutex);
    m_shared->registrations.push_back({object, address, std::move(block)});
    return noErr;
}

OSStatus PropertyListenerRegistry::remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                          const AudioHardware::ListenerBlockReference& block)
{
    AudioHardware::ListenerBlockReference removed; // released after the lock: it owns captures
    std::lock_guard lock(m_shared->mutex);
    auto& registrations = m_shared->registrations;
    const auto match = std::find_if(registrations.begin(), registrations.end(), [&](const auto& each) {
        return each.object == object && each.address == address && each.block == block;
    });
    if (match == registrations.end())
        return kAudioHardwareIllegalOperationError;
    removed = std::move(match->block);
    registrations.erase(match);
    return noErr;
}

std::size_t PropertyListenerRegistry::count() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->registrations.size();
}

void PropertyListenerRegistry::notify(AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses)
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->thread)
        return;
    m_shared->thread->async([shared = m_shared, object, addresses = std::move(addresses)] {
        shared->deliver(object, addresses);
    });
}

void PropertyListenerRegistry::shutdown()
{
    std::unique_ptr<Core::SerialQueue> thread;
    {
        std::lock_guard lock(m_shared->mutex);
        thread = std::move(m_shared->thread);
    }
    if (!thread)
        return;
    if (thread->isCurrent()) {
        // A thread cannot wait for itself: another one ends it once this delivery returns.
        std::thread([thread = std::move(thread)]() mutable { thread.reset(); }).detach();
        return;
    }
    thread.reset(); // runs the deliveries still queued
}

} // namespace CoreAudio
