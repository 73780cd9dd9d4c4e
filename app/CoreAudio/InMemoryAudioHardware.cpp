/*
 * Implements AudioHardware in memory. One map from (object, address) to bytes holds every
 * property, and the system object's device list is rebuilt from m_devices in order. Failures set
 * by tests and a per-property write counter sit beside it. All state is touched under m_mutex.
 * Listener notifications and the write observer run only after the lock is released, and
 * notifications run on m_listeners' notification thread.
 */
#include "CoreAudio/InMemoryAudioHardware.h"

#include <algorithm>
#include <cstring>

namespace CoreAudio {

namespace {

// Serializes with ChannelLayout::propertyData, so a layout too large to count in 32 bits throws
// here, before addDevice changes anything.
QByteArray layoutBytes(const ChannelLayout& layout)
{
    const std::vector<std::byte> bytes = layout.propertyData();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

InMemoryAudioHardware::InMemoryAudioHardware()
    : m_listeners(QStringLiteral("InMemoryAudioHardware.notifications"))
{
    // storeDeviceList expects m_mutex to be held. The list starts empty, so reading the system
    // object's device list answers zero bytes rather than an unknown property.
    std::lock_guard lock(m_mutex);
    storeDeviceList();
}

InMemoryAudioHardware::~InMemoryAudioHardware()
{
    m_listeners.shutdown();
}

void InMemoryAudioHardware::storeDeviceList()
{
    // The identifiers are copied in m_devices order, in host byte order, sizeof(AudioObjectID)
    // bytes each. The copy is skipped for an empty list.
    QByteArray bytes(qsizetype(m_devices.size() * sizeof(AudioObjectID)), Qt::Uninitialized);
    if (!m_devices.empty())
        std::memcpy(bytes.data(), m_devices.data(), std::size_t(bytes.size()));
    m_properties[{kAudioObjectSystemObject, devicesPropertyAddress}] = bytes;
}

AudioObjectID InMemoryAudioHardware::addDevice(const QString& name, const ChannelLayout& preferredLayout,
                                               AudioObjectID identifier)
{
    AudioObjectID device;
    {
        std::lock_guard lock(m_mutex);
        // kAudioObjectUnknown asks for a new identifier. m_nextDevice is then raised past any
        // identifier given, so adding 150 and then a new device gives 151, never a number already
        // handed out.
        device = identifier != kAudioObjectUnknown ? identifier : m_nextDevice++;
        m_nextDevice = std::max(m_nextDevice, device + 1);
        // Erasing first keeps each identifier listed once and moves a re-added device to the end.
        // Its name and layout are overwritten; any other property it kept stays.
        std::erase(m_devices, device);
        m_devices.push_back(device);
        m_properties[{device, namePropertyAddress}] = name.toUtf8();
        m_properties[{device, preferredLayoutPropertyAddress}] = layoutBytes(preferredLayout);
        storeDeviceList();
    }
    // Notified after the lock is released, so listeners reading the list see the new device. Only
    // the device list is announced, not the new device's properties.
    m_listeners.notify(kAudioObjectSystemObject, {devicesPropertyAddress});
    return device;
}

void InMemoryAudioHardware::removeDevice(AudioObjectID device)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_devices, device);
        // Drops every property stored for the device. Read and write failures and write counts set
        // for it are kept.
        std::erase_if(m_properties, [device](const auto& entry) { return entry.first.first == device; });
        storeDeviceList();
    }
    m_listeners.notify(kAudioObjectSystemObject, {devicesPropertyAddress});
}

void InMemoryAudioHardware::setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        const QByteArray& bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // Unlike setPropertyData, this bypasses the failures, the write counter and the observer.
        // It can create a property on any object, but reads of an object missing from the device
        // list still answer bad object.
        m_properties[{object, address}] = bytes;
    }
    m_listeners.notify(object, {address});
}

std::optional<QByteArray> InMemoryAudioHardware::property(AudioObjectID object,
                                                          const AudioObjectPropertyAddress& address) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_properties.find({object, address});
    if (found == m_properties.end())
        return std::nullopt;
    return found->second;
}

void InMemoryAudioHardware::failReads(AudioObjectID object, const AudioObjectPropertyAddress& address, OSStatus status)
{
    std::lock_guard lock(m_mutex);
    // noErr clears the failure; any other status replaces an earlier one for the same property.
    if (status == noErr)
        m_readFailures.erase({object, address});
    else
        m_readFailures[{object, address}] = status;
}

void InMemoryAudioHardware::failWrites(AudioObjectID object, const AudioObjectPropertyAddress& address, OSStatus status)
{
    std::lock_guard lock(m_mutex);
    if (status == noErr)
        m_writeFailures.erase({object, address});
    else
        m_writeFailures[{object, address}] = status;
}

void InMemoryAudioHardware::setWriteObserver(WriteObserver observer)
{
    std::lock_guard lock(m_mutex);
    // Held through a shared_ptr so setPropertyData can copy it under the lock and call it after
    // releasing, even while a later setWriteObserver replaces it. An empty function stores null.
    m_writeObserver = observer ? std::make_shared<const WriteObserver>(std::move(observer)) : nullptr;
}

int InMemoryAudioHardware::writeCount(AudioObjectID object, const AudioObjectPropertyAddress& address) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_writeCounts.find({object, address});
    // A property never written counts 0.
    return found == m_writeCounts.end() ? 0 : found->second;
}

void InMemoryAudioHardware::notifyChange(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    // Takes no lock and leaves the stored bytes unchanged.
    m_listeners.notify(object, {address});
}

// The checks run in order: an object not listed answers bad object before any configured failure,
// and a failure comes before an unknown property. E.g. a removed device with failReads set still
// answers kAudioHardwareBadObjectError. bytes is set only on noErr and points into m_properties,
// so it is usable only while m_mutex stays held.
OSStatus InMemoryAudioHardware::readStatus(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                           const QByteArray*& bytes) const
{
    if (object != kAudioObjectSystemObject && std::find(m_devices.begin(), m_devices.end(), object) == m_devices.end())
        return kAudioHardwareBadObjectError;
    if (const auto failure = m_readFailures.find({object, address}); failure != m_readFailures.end())
        return failure->second;
    const auto found = m_properties.find({object, address});
    if (found == m_properties.end())
        return kAudioHardwareUnknownPropertyError;
    bytes = &found->second;
    return noErr;
}

OSStatus InMemoryAudioHardware::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                    std::uint32_t& size)
{
    std::lock_guard lock(m_mutex);
    const QByteArray* bytes = nullptr;
    if (const OSStatus status = readStatus(object, address, bytes); status != noErr)
        return status;
    // Size and data reads both go through readStatus, so a failReads status fails both alike.
    size = std::uint32_t(bytes->size());
    return noErr;
}

OSStatus InMemoryAudioHardware::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                std::uint32_t& size, void* data)
{
    std::lock_guard lock(m_mutex);
    const QByteArray* bytes = nullptr;
    if (const OSStatus status = readStatus(object, address, bytes); status != noErr)
        return status;
    // Copied while still under the lock, because bytes points into the map.
    return copyPropertyData(*bytes, size, data);
}

OSStatus InMemoryAudioHardware::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                std::uint32_t size, const void* data)
{
    std::shared_ptr<const WriteObserver> observer;
    {
        std::lock_guard lock(m_mutex);
        const QByteArray* current = nullptr;
        // Only bad object and unknown property stop a write here, so a property must already exist
        // to be written. A read failure set with failReads does not block writes.
        if (const OSStatus status = readStatus(object, address, current);
            status == kAudioHardwareBadObjectError || status == kAudioHardwareUnknownPropertyError)
            return status;
        // The device list changes only through addDevice and removeDevice, and such a refused
        // write is not counted.
        if (object == kAudioObjectSystemObject && address == devicesPropertyAddress)
            return kAudioHardwareIllegalOperationError;
        // Counted before the write failure is checked, so failed writes count too.
        ++m_writeCounts[{object, address}];
        if (const auto failure = m_writeFailures.find({object, address}); failure != m_writeFailures.end())
            return failure->second;
        // The bytes are stored as given, with no check that they form a valid value for the
        // property.
        m_properties[{object, address}] = QByteArray(static_cast<const char*>(data), qsizetype(size));
        observer = m_writeObserver;
    }
    // The observer runs on the writing thread before the notification is queued.
    if (observer)
        (*observer)(object, address);
    m_listeners.notify(object, {address});
    return noErr;
}

OSStatus InMemoryAudioHardware::addPropertyListenerBlock(AudioObjectID object,
                                                         const AudioObjectPropertyAddress& address,
                                                         ListenerBlockReference block)
{
    // Registration does not check that the object or the property exists.
    return m_listeners.add(object, address, std::move(block));
}

OSStatus InMemoryAudioHardware::removePropertyListenerBlock(AudioObjectID object,
                                                            const AudioObjectPropertyAddress& address,
                                                            const ListenerBlockReference& block)
{
    return m_listeners.remove(object, address, block);
}

} // namespace CoreAudio
