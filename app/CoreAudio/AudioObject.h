#pragma once

#include "Core/Error.h"
#include "Core/Publisher.h"
#include "CoreAudio/AudioHardware.h"
#include "CoreAudio/AudioPropertyConvertible.h"
#include "CoreAudio/ChannelLayout.h"

#include <compare>
#include <memory>
#include <mutex>
#include <optional>

// A handle on one object of the audio hardware: typed reads and writes of its
// properties and a publisher of a property's changes. Handles compare and hash by
// their identifier alone; the hardware they reach comes along.
class AudioObject {
public:
    class Error : public Core::Error {
    public:
        enum class Case { coreAudioError, pointerMissingBaseAddress };
        static Error coreAudioError(CoreAudio::OSStatus status) { return Error(Case::coreAudioError, status); }
        static Error pointerMissingBaseAddress() { return Error(Case::pointerMissingBaseAddress, 0); }

        Case errorCase() const { return m_case; }
        CoreAudio::OSStatus status() const { return m_status; }
        QString typeName() const override { return QStringLiteral("Error"); }
        // "coreAudioError(1852797029 'nope')", "pointerMissingBaseAddress".
        QString description() const override;

    private:
        Error(Case errorCase, CoreAudio::OSStatus status) : m_case(errorCase), m_status(status) {}
        Case m_case;
        CoreAudio::OSStatus m_status;
    };

    class PropertyListener;
    template <typename T>
    class PropertyChangedPublisher;

    AudioObject(CoreAudio::AudioObjectID objectID, std::shared_ptr<CoreAudio::AudioHardware> hardware)
        : m_objectID(objectID), m_hardware(std::move(hardware))
    {
    }
    // The hardware's system object (identifier 1), which lists the devices.
    static AudioObject system(std::shared_ptr<CoreAudio::AudioHardware> hardware)
    {
        return AudioObject(CoreAudio::kAudioObjectSystemObject, std::move(hardware));
    }

    CoreAudio::AudioObjectID objectID() const { return m_objectID; }
    const std::shared_ptr<CoreAudio::AudioHardware>& hardware() const { return m_hardware; }

    // Throws Error::coreAudioError for a status other than noErr, or the value type's
    // own error for bytes that make no value.
    template <AudioPropertyValue T>
    T getPropertyData(const CoreAudio::AudioObjectPropertyAddress& address) const;
    // Throws Error::coreAudioError for a status other than noErr.
    void setPropertyData(const CoreAudio::AudioObjectPropertyAddress& address, const ChannelLayout& value) const;

    friend bool operator==(const AudioObject& left, const AudioObject& right)
    {
        return left.m_objectID == right.m_objectID;
    }
    friend std::strong_ordering operator<=>(const AudioObject& left, const AudioObject& right)
    {
        return left.m_objectID <=> right.m_objectID;
    }

private:
    // The property's raw bytes (size asked first, then the data).
    std::vector<std::byte> getPropertyBytes(const CoreAudio::AudioObjectPropertyAddress& address) const;

    CoreAudio::AudioObjectID m_objectID;
    std::shared_ptr<CoreAudio::AudioHardware> m_hardware;
};

template <>
struct std::hash<AudioObject> {
    std::size_t operator()(const AudioObject& object) const noexcept
    {
        return std::hash<CoreAudio::AudioObjectID>()(object.objectID());
    }
};

template <AudioPropertyValue T>
T AudioObject::getPropertyData(const CoreAudio::AudioObjectPropertyAddress& address) const
{
    const std::vector<std::byte> bytes = getPropertyBytes(address);
    return AudioPropertyConvertible<T>::fromPropertyData(bytes.data(), bytes.size());
}

// A block registered with the hardware for one property of one object; it owns the
// registration and removes that very block when it goes away.
class AudioObject::PropertyListener {
public:
    PropertyListener(AudioObject object, CoreAudio::AudioObjectPropertyAddress address,
                     CoreAudio::AudioHardware::ListenerBlock block);
    ~PropertyListener();
    PropertyListener(const PropertyListener&) = delete;
    PropertyListener& operator=(const PropertyListener&) = delete;

    const AudioObject& object() const { return m_object; }
    const CoreAudio::AudioObjectPropertyAddress& address() const { return m_address; }

private:
    AudioObject m_object;
    CoreAudio::AudioObjectPropertyAddress m_address;
    CoreAudio::AudioHardware::ListenerBlockReference m_block;
};

// The values of one property: each subscriber gets the current value at once, then
// the value again after every change notification. A read that fails sends nothing
// (the subscriber stays subscribed); the stream never finishes or fails.
//
// The first value goes out on the subscribing thread, later ones on the hardware's
// notification thread. A subscription's deliveries never overlap and go out in the
// order they were read, and its listener is removed when it is cancelled.
template <typename T>
class AudioObject::PropertyChangedPublisher {
public:
    PropertyChangedPublisher(AudioObject object, CoreAudio::AudioObjectPropertyAddress address)
        : m_object(std::move(object)), m_address(address)
    {
    }

    const AudioObject& object() const { return m_object; }
    const CoreAudio::AudioObjectPropertyAddress& address() const { return m_address; }

    Core::Publisher<T> publisher() const;

private:
    // What one subscriber holds: its target and the listener that wakes it. The
    // listener's block refers to it weakly.
    struct Subscription {
        Subscription(AudioObject object, CoreAudio::AudioObjectPropertyAddress address)
            : object(std::move(object)), address(address)
        {
        }

        // Reads the property and hands the value to the target, if it still has one.
        void sendCurrentValue()
        {
            std::lock_guard order(delivery);
            std::optional<T> value;
            try {
                value.emplace(object.getPropertyData<T>(address));
            } catch (...) {
                return; // nothing this time; the next notification reads again
            }
            std::shared_ptr<const Core::Observer<T>> receiver;
            {
                std::lock_guard lock(mutex);
                receiver = target;
            }
            if (receiver && receiver->receive)
                receiver->receive(*value);
        }

        // Target and listener go together; the listener's registration is removed
        // once the lock is released, and a notification under way finds no target.
        void cancel()
        {
            std::unique_ptr<PropertyListener> ended;
            std::lock_guard lock(mutex);
            ended = std::move(listener); // removed once the lock is released
            target.reset();
        }

        const AudioObject object;
        const CoreAudio::AudioObjectPropertyAddress address;
        std::recursive_mutex delivery; // one read-and-deliver at a time, in the order read
        std::mutex mutex;
        std::shared_ptr<const Core::Observer<T>> target; // guarded by mutex
        std::unique_ptr<PropertyListener> listener; // guarded by mutex
    };

    AudioObject m_object;
    CoreAudio::AudioObjectPropertyAddress m_address;
};

template <typename T>
Core::Publisher<T> AudioObject::PropertyChangedPublisher<T>::publisher() const
{
    return Core::Publisher<T>([object = m_object, address = m_address](Core::Observer<T> observer) {
        auto subscription = std::make_shared<Subscription>(object, address);
        subscription->target = std::make_shared<const Core::Observer<T>>(std::move(observer));
        auto listener = std::make_unique<PropertyListener>(
            object, address,
            [weak = std::weak_ptr<Subscription>(subscription)](const std::vector<CoreAudio::AudioObjectPropertyAddress>&) {
                if (auto live = weak.lock())
                    live->sendCurrentValue();
            });
        {
            std::lock_guard lock(subscription->mutex);
            subscription->listener = std::move(listener);
        }
        subscription->sendCurrentValue();
        return Core::Subscription([subscription] { subscription->cancel(); });
    });
}
