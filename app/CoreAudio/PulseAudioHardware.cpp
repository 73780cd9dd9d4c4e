/*
 * Implements AudioHardware over a PulseAudio server. Each sink becomes a device: its name is the
 * sink's description and its preferred layout comes from the sink's channel map, unless a remap
 * sink keeps a layout for it. Writing that layout loads a module-remap-sink over the sink, with
 * the layout stored in a sink property. Mainloop callbacks store sinks and call publish, which
 * rebuilds what reads answer and queues notifications for what changed. Other threads read under
 * mutex or run server requests through perform. The constructor waits up to the timeout for the
 * first sink list, and losing the connection empties the device set.
 */
#include "CoreAudio/PulseAudioHardware.h"

#include "Core/Constants.h"
#include "CoreAudio/ChannelLayout.h"
#include "CoreAudio/PropertyListenerRegistry.h"
#include "logging/LoggingManager.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <QByteArray>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace CoreAudio {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".PulseAudioHardware"));
    return instance;
}

// Sink index 0 is device 2: identifiers 0 and 1 are taken (unknown, system object).
constexpr AudioObjectID firstDeviceObject = 2;

// Adds firstDeviceObject: sink 5 is object 7. writePreferredLayout maps back by subtracting it.
AudioObjectID objectOfSink(std::uint32_t index)
{
    return index + firstDeviceObject;
}

// The sink property key under which a remap sink stores, hex-encoded, the layout it was loaded
// for; storeSink reads it back.
QByteArray preferredLayoutProperty()
{
    return QByteArray(Constants::applicationPrefix) + ".preferred-channel-layout";
}

// Positions without a mapping give the unknown label, the label ChannelLayoutMonitor looks for
// when deciding that a layout needs labels.
std::uint32_t labelOfPosition(pa_channel_position_t position)
{
    switch (position) {
    case PA_CHANNEL_POSITION_MONO:
        return kAudioChannelLabel_Mono;
    case PA_CHANNEL_POSITION_FRONT_LEFT:
        return kAudioChannelLabel_Left;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
        return kAudioChannelLabel_Right;
    case PA_CHANNEL_POSITION_FRONT_CENTER:
        return kAudioChannelLabel_Center;
    case PA_CHANNEL_POSITION_LFE:
        return kAudioChannelLabel_LFEScreen;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
        return kAudioChannelLabel_LeftSurround;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
        return kAudioChannelLabel_RightSurround;
    case PA_CHANNEL_POSITION_REAR_LEFT:
        return kAudioChannelLabel_RearSurroundLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
        return kAudioChannelLabel_RearSurroundRight;
    case PA_CHANNEL_POSITION_REAR_CENTER:
        return kAudioChannelLabel_CenterSurround;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        return kAudioChannelLabel_LeftCenter;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        return kAudioChannelLabel_RightCenter;
    case PA_CHANNEL_POSITION_TOP_CENTER:
        return kAudioChannelLabel_TopCenterSurround;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
        return kAudioChannelLabel_VerticalHeightLeft;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER:
        return kAudioChannelLabel_VerticalHeightCenter;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        return kAudioChannelLabel_VerticalHeightRight;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
        return kAudioChannelLabel_TopBackLeft;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER:
        return kAudioChannelLabel_TopBackCenter;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
        return kAudioChannelLabel_TopBackRight;
    default:
        return kAudioChannelLabel_Unknown; // auxiliary and invalid positions
    }
}

// The server's position for a label; none for labels it has no position for (wide
// fronts among them) and for the unknown label.
std::optional<pa_channel_position_t> positionOfLabel(std::uint32_t label)
{
    switch (label) {
    // The top rear labels are mapped here directly, because labelOfPosition gives the top rear
    // positions other labels and the search below would never find these.
    case kAudioChannelLabel_LeftTopRear:
        return PA_CHANNEL_POSITION_TOP_REAR_LEFT;
    case kAudioChannelLabel_CenterTopRear:
        return PA_CHANNEL_POSITION_TOP_REAR_CENTER;
    case kAudioChannelLabel_RightTopRear:
        return PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
    case kAudioChannelLabel_Unknown:
        return std::nullopt;
    default:
        break;
    }
    // Otherwise the first position whose label matches is taken, undoing labelOfPosition for the
    // labels it produces.
    for (int position = PA_CHANNEL_POSITION_MONO; position < PA_CHANNEL_POSITION_MAX; ++position) {
        if (labelOfPosition(pa_channel_position_t(position)) == label)
            return pa_channel_position_t(position);
    }
    return std::nullopt;
}

// The channel map that carries a layout's labels; a channel whose label has no
// position (or one taken by an earlier channel) becomes auxiliary channel i.
pa_channel_map channelMapOfLayout(const ChannelLayout& layout)
{
    // Called only from writePreferredLayout, after the layout's count has been checked against an
    // existing sink's map, so the channel count fits in map.map.
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = std::uint8_t(layout.channelDescriptions.size());
    for (std::size_t index = 0; index < layout.channelDescriptions.size(); ++index) {
        const auto position = positionOfLabel(layout.channelDescriptions[index].mChannelLabel);
        // A position already used by an earlier channel is not repeated: labels Left, Left give
        // front-left, then auxiliary 1 for index 1, since the auxiliary number is the channel's
        // index.
        const bool taken = position && std::find(map.map, map.map + index, *position) != map.map + index;
        map.map[index] = position && !taken ? *position : pa_channel_position_t(PA_CHANNEL_POSITION_AUX0 + int(index));
    }
    return map;
}

ChannelLayout layoutOfChannelMap(const pa_channel_map& map)
{
    ChannelLayout layout;
    // The labels travel in the descriptions rather than in a tag; bitmap, flags and coordinates
    // stay zero.
    layout.channelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    for (unsigned index = 0; index < map.channels; ++index) {
        AudioChannelDescription channel;
        channel.mChannelLabel = labelOfPosition(map.map[index]);
        layout.channelDescriptions.push_back(channel);
    }
    return layout;
}

QByteArray bytesOf(const std::vector<std::byte>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray printChannelMap(const pa_channel_map& map)
{
    char text[PA_CHANNEL_MAP_SNPRINT_MAX];
    // The server's own text form of a channel map, the form its module arguments take.
    pa_channel_map_snprint(text, sizeof text, &map);
    return QByteArray(text);
}

// Sink names go into module arguments: only the characters the server itself allows
// in names, so a name cannot add arguments of its own.
bool isPlainName(const std::string& name)
{
    // "sink_1.out" passes, while a name containing a space or '=' is refused, since either would
    // split the argument string or add to it.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
    });
}

} // namespace

struct PulseAudioHardware::Private {
    struct Sink {
        std::uint32_t index = PA_INVALID_INDEX;
        std::string name;
        QString description;
        pa_channel_map channelMap {};
        // The module that created the sink; writePreferredLayout unloads it when this sink holds
        // an earlier preference for the same master.
        std::uint32_t ownerModule = PA_INVALID_INDEX;
        std::string masterName; // of a remap sink
        std::optional<ChannelLayout> keptLayout; // of a remap sink that holds a device's preference
    };
    // What reads answer for one device.
    struct Device {
        // The sink's description as UTF-8, answered for namePropertyAddress.
        QByteArray name;
        // The layout bytes from ChannelLayout::propertyData, answered for
        // preferredLayoutPropertyAddress.
        QByteArray preferredLayout;
    };

    // Waits of one request, answered on the mainloop thread; guarded by mutex.
    struct Request {
        // Set by the answering callback; perform waits on it.
        bool done = false;
        bool success = false;
        // The loaded module's index, from moduleLoaded.
        std::uint32_t index = PA_INVALID_INDEX;
    };

    // An empty server address makes the constructor connect to the library's default server.
    explicit Private(const QString& serverAddress)
        : listeners(QLatin1String(Constants::applicationPrefix) + QLatin1String(".AudioHardware.notifications")),
          server(serverAddress.toUtf8())
    {
    }

    // --- mainloop thread ---
    static void contextStateChanged(pa_context* context, void* userdata);
    static void subscriptionEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                                  void* userdata);
    // Handles the answer to one sink asked for after a subscription event.
    static void sinkInfoReceived(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    // Handles the first full sink list, asked for once the context is ready.
    static void sinkListReceived(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    static void moduleLoaded(pa_context* context, std::uint32_t index, void* userdata);
    static void moduleUnloaded(pa_context* context, int success, void* userdata);

    void storeSink(const pa_sink_info& info); // under mutex
    // Recomputes what reads answer and notifies the listeners of what changed. Under mutex.
    void publish();
    void connectionEnded(const QString& reason); // under mutex

    // --- any other thread ---
    // Starts a request under the mainloop lock and waits for its answer without it,
    // at most the timeout; a request not answered by then is cancelled.
    template <typename Start>
    Request perform(Start start);
    // Serialized by writing; talks to the server only through perform.
    OSStatus writePreferredLayout(AudioObjectID object, const ChannelLayout& layout);
    // Under mutex: what a read of the property answers.
    OSStatus read(AudioObjectID object, const AudioObjectPropertyAddress& address, const QByteArray*& bytes) const;

    PropertyListenerRegistry listeners;
    QByteArray server;
    // Set by the constructor before the mainloop starts; bounds both the first wait and each
    // perform.
    std::chrono::milliseconds timeout {0};
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;

    mutable std::mutex mutex; // taken inside the mainloop lock, never around it
    // Signalled when listed, ended or a request's done changes; the constructor and perform wait
    // on it.
    std::condition_variable changed;
    bool listed = false; // the first sink list has arrived
    bool ended = false; // the connection failed or was lost
    std::map<std::uint32_t, Sink> sinks;
    // Rebuilt by publish; deviceList holds their identifiers in ascending order.
    std::map<AudioObjectID, Device> devices;
    QByteArray deviceList;

    std::mutex writing; // one layout write at a time
};

void PulseAudioHardware::Private::contextStateChanged(pa_context* context, void* userdata)
{
    auto* d = static_cast<Private*>(userdata);
    // Runs on the mainloop thread with its lock held. On ready it subscribes to sink events first
    // and then asks for the whole list, so a sink appearing after the list still arrives as an
    // event. The operations are released at once because their answers come through callbacks.
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
            pa_operation_unref(operation);
        if (pa_operation* operation = pa_context_get_sink_info_list(context, &Private::sinkListReceived, d))
            pa_operation_unref(operation);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        // The error text is read before mutex is taken, keeping mutex nested inside the mainloop
        // lock.
        const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        std::lock_guard lock(d->mutex);
        d->connectionEnded(reason);
        break;
    }
    default:
        break;
    }
}

void PulseAudioHardware::Private::connectionEnded(const QString& reason)
{
    // Runs at most once: a failure followed by a termination logs once. ended is never reset, so
    // this object does not reconnect.
    if (ended)
        return;
    ended = true;
    if (listed)
        NLOG_NOTICE(logger(), QStringLiteral("Lost the sound server (%1): no audio devices").arg(reason));
    else
        NLOG_NOTICE(logger(), QStringLiteral("No sound server (%1): no audio devices").arg(reason));
    // With no sinks, publish empties the devices and the list, so listeners hear of a changed
    // device list. notify_all wakes the constructor and any perform still waiting.
    sinks.clear();
    publish();
    changed.notify_all();
}

void PulseAudioHardware::Private::subscriptionEvent(pa_context* context, pa_subscription_event_type_t type,
                                                    std::uint32_t index, void* userdata)
{
    auto* d = static_cast<Private*>(userdata);
    // Only sink events matter here.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        std::lock_guard lock(d->mutex);
        // Removing an index not stored publishes nothing.
        if (d->sinks.erase(index) > 0)
            d->publish();
        return;
    }
    // Answers and events share one ordered stream: an answer never undoes a removal.
    if (pa_operation* operation = pa_context_get_sink_info_by_index(context, index, &Private::sinkInfoReceived, d))
        pa_operation_unref(operation);
}

void PulseAudioHardware::Private::sinkInfoReceived(pa_context*, const pa_sink_info* info, int, void* userdata)
{
    auto* d = static_cast<Private*>(userdata);
    // A null info marks the end of the answer or a sink already gone; nothing is stored.
    if (!info)
        return;
    std::lock_guard lock(d->mutex);
    d->storeSink(*info);
    // Until the first list has arrived, stored sinks wait for sinkListReceived to publish them all
    // at once.
    if (d->listed)
        d->publish();
}

void PulseAudioHardware::Private::sinkListReceived(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* d = static_cast<Private*>(userdata);
    std::lock_guard lock(d->mutex);
    if (info)
        d->storeSink(*info);
    // A nonzero eol ends the list, a negative one on error. The list counts as arrived either way,
    // so the constructor stops waiting.
    if (eol != 0) {
        d->listed = true;
        d->publish();
        d->changed.notify_all();
    }
}

void PulseAudioHardware::Private::storeSink(const pa_sink_info& info)
{
    Sink sink;
    sink.index = info.index;
    // A missing name or description becomes empty; an empty name later fails isPlainName, so such
    // a sink cannot be written.
    sink.name = info.name ? info.name : "";
    sink.description = QString::fromUtf8(info.description ? info.description : "");
    sink.channelMap = info.channel_map;
    sink.ownerModule = info.owner_module;
    // A remap sink names its master in this property, which pairs it with the device whose
    // preference it keeps.
    if (const char* master = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_MASTER_DEVICE))
        sink.masterName = master;
    if (const char* kept = pa_proplist_gets(info.proplist, preferredLayoutProperty().constData())) {
        // The property holds hex text; bytes that are not a valid layout leave keptLayout empty.
        const QByteArray bytes = QByteArray::fromHex(QByteArray(kept));
        try {
            sink.keptLayout = ChannelLayout::fromPropertyData(reinterpret_cast<const std::byte*>(bytes.constData()),
                                                              std::size_t(bytes.size()));
        } catch (const ChannelLayout::Error&) {
            // Not ours after all: listed as a device of its own.
        }
    }
    // Replaces any earlier entry for the same index, so a changed sink overwrites its old data.
    sinks[info.index] = std::move(sink);
}

void PulseAudioHardware::Private::publish()
{
    std::map<AudioObjectID, Device> current;
    for (const auto& [index, sink] : sinks) {
        // Hidden only when it has both a kept layout and a master; a sink with only one of them
        // stays listed.
        if (sink.keptLayout && !sink.masterName.empty())
            continue; // a device's preference, not a device
        ChannelLayout layout = layoutOfChannelMap(sink.channelMap);
        // The newest remap sink that keeps a layout for this device, if it still fits.
        for (auto other = sinks.rbegin(); other != sinks.rend(); ++other) {
            const Sink& remap = other->second;
            if (remap.keptLayout && remap.masterName == sink.name
                && remap.keptLayout->channelDescriptions.size() == sink.channelMap.channels) {
                layout = *remap.keptLayout;
                break;
            }
        }
        current[objectOfSink(index)] = Device {sink.description.toUtf8(), bytesOf(layout.propertyData())};
    }

    QByteArray list;
    // std::map keeps the list in ascending object order, so the same device set always gives the
    // same bytes and the comparison below sees only real changes.
    for (const auto& entry : current)
        list.append(reinterpret_cast<const char*>(&entry.first), sizeof(AudioObjectID));
    const bool listChanged = list != deviceList;
    std::vector<std::pair<AudioObjectID, std::vector<AudioObjectPropertyAddress>>> changes;
    for (const auto& [object, device] : current) {
        const auto before = devices.find(object);
        // A device new in this publish gets no property notifications; the device list change
        // announces it.
        if (before == devices.end())
            continue;
        std::vector<AudioObjectPropertyAddress> addresses;
        if (before->second.name != device.name)
            addresses.push_back(namePropertyAddress);
        if (before->second.preferredLayout != device.preferredLayout)
            addresses.push_back(preferredLayoutPropertyAddress);
        if (!addresses.empty())
            changes.emplace_back(object, std::move(addresses));
    }
    // State is replaced before notifying, so a listener that reads in reaction sees the new
    // values. Property changes are queued before the list change.
    devices = std::move(current);
    deviceList = std::move(list);
    for (auto& [object, addresses] : changes)
        listeners.notify(object, std::move(addresses));
    if (listChanged)
        listeners.notify(kAudioObjectSystemObject, {devicesPropertyAddress});
}

void PulseAudioHardware::Private::moduleLoaded(pa_context*, std::uint32_t index, void* userdata)
{
    // userdata is perform's pair, which lives on perform's stack; perform cancels an unanswered
    // operation before returning. An index of PA_INVALID_INDEX means the server refused the
    // module.
    auto* request = static_cast<std::pair<Private*, Request*>*>(userdata);
    std::lock_guard lock(request->first->mutex);
    request->second->index = index;
    request->second->success = index != PA_INVALID_INDEX;
    request->second->done = true;
    request->first->changed.notify_all();
}

void PulseAudioHardware::Private::moduleUnloaded(pa_context*, int success, void* userdata)
{
    auto* request = static_cast<std::pair<Private*, Request*>*>(userdata);
    std::lock_guard lock(request->first->mutex);
    request->second->success = success != 0;
    request->second->done = true;
    request->first->changed.notify_all();
}

template <typename Start>
PulseAudioHardware::Private::Request PulseAudioHardware::Private::perform(Start start)
{
    // A request that cannot start, because the context is not ready or start returns null, comes
    // back at once with done and success false.
    Request request;
    std::pair<Private*, Request*> userdata {this, &request};
    pa_threaded_mainloop_lock(mainloop);
    // start runs under the mainloop lock, as the library requires for calls made from other
    // threads.
    pa_operation* operation = pa_context_get_state(context) == PA_CONTEXT_READY ? start(&userdata) : nullptr;
    pa_threaded_mainloop_unlock(mainloop);
    if (!operation)
        return request;
    {
        std::unique_lock lock(mutex);
        // Waits without the mainloop lock, so the callback, which takes mutex inside that lock,
        // can run. The wait also ends early when the connection ends.
        changed.wait_for(lock, timeout, [&] { return request.done || ended; });
    }
    pa_threaded_mainloop_lock(mainloop);
    // Cancelling under the mainloop lock keeps the callback from running later and writing to
    // request or userdata, both on this stack, after return.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation); // no late answer reaches request
    pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(mainloop);
    // The callbacks write request under mutex, so it is copied under mutex too.
    std::lock_guard lock(mutex);
    return request;
}

OSStatus PulseAudioHardware::Private::writePreferredLayout(AudioObjectID object, const ChannelLayout& layout)
{
    // One write at a time, so two writes cannot both choose the same previous module or interleave
    // their load and unload.
    std::lock_guard serial(writing);
    std::string masterName;
    QByteArray masterMap;
    std::optional<std::uint32_t> previousModule;
    {
        std::lock_guard lock(mutex);
        // Objects below firstDeviceObject have no sink. The devices check rejects remap sinks that
        // hold preferences: they are stored in sinks but not listed as devices.
        const auto sink = object >= firstDeviceObject ? sinks.find(object - firstDeviceObject) : sinks.end();
        if (sink == sinks.end() || !devices.contains(object))
            return kAudioHardwareBadObjectError;
        // The layout must have exactly the sink's channel count: a 2-channel sink refuses a
        // 6-channel layout with an illegal-operation status.
        if (layout.channelDescriptions.size() != sink->second.channelMap.channels || !isPlainName(sink->second.name))
            return kAudioHardwareIllegalOperationError;
        masterName = sink->second.name;
        masterMap = printChannelMap(sink->second.channelMap);
        // Of the remap sinks holding a preference for this master, the one with the highest index
        // is remembered, to be unloaded once the new one has loaded.
        for (const auto& [index, other] : sinks) {
            if (other.keptLayout && other.masterName == masterName)
                previousModule = other.ownerModule;
        }
    }

    // Module arguments: the master and its map, the new map carrying the labels, remix=no so
    // channels pass through unmixed, and the layout hex-encoded as the sink property storeSink
    // reads back.
    const QByteArray arguments = "master=" + QByteArray::fromStdString(masterName)
        + " channels=" + QByteArray::number(qsizetype(layout.channelDescriptions.size()))
        + " master_channel_map=" + masterMap + " channel_map=" + printChannelMap(channelMapOfLayout(layout))
        + " remix=no sink_properties=" + preferredLayoutProperty() + '=' + bytesOf(layout.propertyData()).toHex();
    const Request loaded = perform([&](void* userdata) {
        return pa_context_load_module(context, "module-remap-sink", arguments.constData(), &Private::moduleLoaded,
                                      userdata);
    });
    // Also reached when the context is not ready or the request timed out, since success then
    // stays false.
    if (!loaded.success) {
        NLOG_WARNING(logger(), QStringLiteral("The sound server refused a remap sink for %1")
                                   .arg(QString::fromStdString(masterName)));
        return kAudioHardwareUnsupportedOperationError;
    }
    // Unloading only after a successful load means a refused load keeps the old preference. The
    // unload's result is not checked.
    if (previousModule && *previousModule != PA_INVALID_INDEX) {
        perform([&](void* userdata) {
            return pa_context_unload_module(context, *previousModule, &Private::moduleUnloaded, userdata);
        });
    }
    // Read back, so that a read answers the new layout as soon as this returns.
    const Request listed = perform([&](void* userdata) {
        // A lambda without captures, so it converts to the library's function pointer. It stores
        // each sink as it arrives and, at the end, publishes and completes the request.
        return pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* request = static_cast<std::pair<Private*, Request*>*>(data);
                std::lock_guard lock(request->first->mutex);
                if (info) {
                    request->first->storeSink(*info);
                    return;
                }
                request->first->publish();
                request->second->success = eol > 0;
                request->second->done = true;
                request->first->changed.notify_all();
            },
            userdata);
    });
    // A failed read-back does not undo the load, and a later subscription event still brings the
    // new sink in.
    return listed.success ? noErr : kAudioHardwareUnspecifiedError;
}

OSStatus PulseAudioHardware::Private::read(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                           const QByteArray*& bytes) const
{
    // The system object has only the device list.
    if (object == kAudioObjectSystemObject) {
        if (address != devicesPropertyAddress)
            return kAudioHardwareUnknownPropertyError;
        bytes = &deviceList;
        return noErr;
    }
    const auto device = devices.find(object);
    if (device == devices.end())
        return kAudioHardwareBadObjectError;
    if (address == namePropertyAddress)
        bytes = &device->second.name;
    else if (address == preferredLayoutPropertyAddress)
        bytes = &device->second.preferredLayout;
    else
        return kAudioHardwareUnknownPropertyError;
    return noErr;
}

// Each failing step below ends the connection with its reason and returns, leaving an object with
// no devices rather than throwing.
PulseAudioHardware::PulseAudioHardware(const QString& serverAddress, std::chrono::milliseconds timeout)
    : d(std::make_unique<Private>(serverAddress))
{
    d->timeout = timeout;
    d->mainloop = pa_threaded_mainloop_new();
    if (!d->mainloop) {
        std::lock_guard lock(d->mutex);
        d->connectionEnded(QStringLiteral("no main loop"));
        return;
    }
    pa_threaded_mainloop_set_name(d->mainloop, "pulse-mainloop");
    d->context = pa_context_new(pa_threaded_mainloop_get_api(d->mainloop), Constants::bundleIdentifier);
    if (!d->context) {
        std::lock_guard lock(d->mutex);
        d->connectionEnded(QStringLiteral("no context"));
        return;
    }
    pa_context_set_state_callback(d->context, &Private::contextStateChanged, d.get());
    pa_context_set_subscribe_callback(d->context, &Private::subscriptionEvent, d.get());
    // An empty address passes null, so the library picks its default server.
    // PA_CONTEXT_NOAUTOSPAWN keeps it from starting a server when none runs.
    if (pa_context_connect(d->context, d->server.isEmpty() ? nullptr : d->server.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0) {
        std::lock_guard lock(d->mutex);
        d->connectionEnded(QString::fromUtf8(pa_strerror(pa_context_errno(d->context))));
        return;
    }
    if (pa_threaded_mainloop_start(d->mainloop) < 0) {
        std::lock_guard lock(d->mutex);
        d->connectionEnded(QStringLiteral("main loop did not start"));
        return;
    }
    std::unique_lock lock(d->mutex);
    // Waits up to the timeout for the first list or the end. After a timeout the object still
    // works, and devices appear once the list arrives and is published.
    if (!d->changed.wait_for(lock, timeout, [&] { return d->listed || d->ended; }))
        NLOG_NOTICE(logger(), QStringLiteral("The sound server has not listed its devices yet"));
}

PulseAudioHardware::~PulseAudioHardware()
{
    if (d->mainloop) {
        // The callbacks are cleared under the mainloop lock before disconnecting, so no state
        // change or event reaches d during teardown.
        pa_threaded_mainloop_lock(d->mainloop);
        if (d->context) {
            pa_context_set_state_callback(d->context, nullptr, nullptr);
            pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
            pa_context_disconnect(d->context);
            pa_context_unref(d->context);
            d->context = nullptr;
        }
        pa_threaded_mainloop_unlock(d->mainloop);
        // Stopped after unlocking, since stopping waits for the mainloop thread, which needs that
        // lock.
        pa_threaded_mainloop_stop(d->mainloop);
        pa_threaded_mainloop_free(d->mainloop);
    } else if (d->context) {
        pa_context_unref(d->context);
    }
    // The listeners go last: notifications already queued are still delivered.
    d->listeners.shutdown();
}

bool PulseAudioHardware::isConnected() const
{
    std::lock_guard lock(d->mutex);
    // Connected only after the first list has arrived and before the connection ends.
    return d->listed && !d->ended;
}

OSStatus PulseAudioHardware::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                 std::uint32_t& size)
{
    std::lock_guard lock(d->mutex);
    const QByteArray* bytes = nullptr;
    if (const OSStatus status = d->read(object, address, bytes); status != noErr)
        return status;
    size = std::uint32_t(bytes->size());
    return noErr;
}

OSStatus PulseAudioHardware::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                             std::uint32_t& size, void* data)
{
    std::lock_guard lock(d->mutex);
    const QByteArray* bytes = nullptr;
    if (const OSStatus status = d->read(object, address, bytes); status != noErr)
        return status;
    return copyPropertyData(*bytes, size, data);
}

OSStatus PulseAudioHardware::setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                             std::uint32_t size, const void* data)
{
    {
        std::lock_guard lock(d->mutex);
        const QByteArray* current = nullptr;
        // Existence is checked first, so writing an unknown device answers bad object. Any write
        // to an existing property other than a device's preferred layout, such as a device's name,
        // answers illegal operation.
        if (const OSStatus status = d->read(object, address, current); status != noErr)
            return status;
    }
    if (object == kAudioObjectSystemObject || address != preferredLayoutPropertyAddress)
        return kAudioHardwareIllegalOperationError;
    ChannelLayout layout;
    try {
        layout = ChannelLayout::fromPropertyData(static_cast<const std::byte*>(data), size);
    } catch (const ChannelLayout::Error&) {
        // Bytes that do not form a layout answer bad property size.
        return kAudioHardwareBadPropertySizeError;
    }
    // mutex is no longer held, so writePreferredLayout checks the device again under it, since the
    // device may have gone in between.
    return d->writePreferredLayout(object, layout);
}

OSStatus PulseAudioHardware::addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                      ListenerBlockReference block)
{
    return d->listeners.add(object, address, std::move(block));
}

OSStatus PulseAudioHardware::removePropertyListenerBlock(AudioObjectID object,
                                                         const AudioObjectPropertyAddress& address,
                                                         const ListenerBlockReference& block)
{
    return d->listeners.remove(object, address, block);
}

} // namespace CoreAudio
