/*
 * Mirrors one stored source instance into observable properties and sends the user's commands for
 * it to the speaker of its room. Most commands first lay an expiring overlay on the account
 * storage, so the model shows the expected result at once, and then send the command through the
 * broker. A failed call cancels the overlay on the main thread, while a successful one leaves it
 * until it expires. Volume and stem positions pass through throttlers. Activation runs as a
 * detached task that afterwards reads the speaker's audio sources to mark other instances in the
 * room inactive. Objects come from create(), which runs start() once a shared owner exists.
 */
#include "Sources/NodraSourceInterface.h"

#include "Core/DetachedTask.h"
#include "Core/Error.h"
#include "Core/MainThread.h"
#include "JSON-RPC/Error.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "logging/LoggingManager.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using Identifier = Storage::SourceInstance::Identifier;

// One overlay key type per command family: at most one overlay of a kind per source
// instance, while overlays of different kinds live side by side.
template <typename Family>
struct CommandKey {
    // The only field. The Family tag makes keys of different families distinct types, even for the
    // same instance.
    Identifier instanceIdentifier;

    friend bool operator==(const CommandKey&, const CommandKey&) = default;
    // Only the identifier is hashed. The family plays no part in the hash or in equality; it is
    // told apart by the key's type.
    friend size_t qHash(const CommandKey& key, size_t seed = 0) noexcept
    {
        return Storage::qHash(key.instanceIdentifier, seed);
    }
};
using PlayPauseKey = CommandKey<struct PlayPause>;
using MuteUnmuteKey = CommandKey<struct MuteUnmute>;
using ActivationKey = CommandKey<struct Activation>;
using VolumeKey = CommandKey<struct Volume>;
using StemPositionKey = CommandKey<struct StemPosition>;

// The shortest text that reads back as the same number.
QString seconds(qint64 milliseconds)
{
    // 1500 ms gives "1.5" and 250 ms gives "0.25": the shortest digits instead of a fixed count.
    return QString::number(double(milliseconds) / 1000.0, 'g', QLocale::FloatingPointShortest);
}

QString describe(const Core::Result<void>& outcome)
{
    return outcome.isSuccess() ? u"success"_s : u"failure("_s + Core::describe(outcome.error()) + u')';
}

// A speaker that takes play and pause only as legacy transport commands answers the
// fast ones with this; the command itself did not fail.
bool isPositionalArgumentError(const std::exception_ptr& failure)
{
    try {
        // The exception is rethrown only to inspect its type. Any type other than a JSON-RPC error
        // counts as a real failure.
        std::rethrow_exception(failure);
    } catch (const JSONRPC::Error& error) {
        // Both the server-error code and this message text must match; any other server error
        // cancels the overlay as usual.
        return error.code() == JSONRPC::Error::Code::serverError
            && error.message().contains(u"takes 1 positional argument but 2 were given"_s);
    } catch (...) {
        return false;
    }
}

void cancelOnMainThread(std::shared_ptr<Storage::AccountStorage::Overlay> overlay)
{
    // The cancel runs later on the main thread, not in the answering thread. The capture keeps the
    // overlay alive until then.
    Core::MainThread::post([overlay = std::move(overlay)] { overlay->cancel(); });
}

void logDetachedFailure(std::exception_ptr failure)
{
    // Reports failures that escape detached tasks.
    NLOG_DEBUG(SourceInterface::logger(), u"result = failure("_s + Core::describe(failure) + u')');
}

// One field of the stored instance, passed on only when it differs from the one
// before (the first always passes); assigning after the controls are gone does nothing.
template <typename Value>
class Mirror {
public:
    using Field = Value (*)(const std::optional<Storage::SourceInstance>&);
    using Assign = void (*)(NodraSourceInterface&, const Value&);

    Mirror(Field field, Assign assign) : m_field(field), m_assign(assign) {}

    void receive(const std::optional<Storage::SourceInstance>& element,
                 const std::weak_ptr<NodraSourceInterface>& weakSelf)
    {
        // The field is read whether or not the instance exists; an absent instance yields the
        // field function's default.
        Value value = m_field(element);
        // Deliveries 0.5, 0.5, 0.7 assign 0.5 and then 0.7; the repeated 0.5 is dropped.
        if (m_previous && *m_previous == value)
            return;
        // Recorded even when the interface is gone, so the comparison stays consistent for later
        // deliveries.
        m_previous = value;
        // Only a weak reference is held, so the subscription never keeps the interface alive.
        if (const auto self = weakSelf.lock())
            m_assign(*self, value);
    }

private:
    Field m_field;
    Assign m_assign;
    std::optional<Value> m_previous;
};

QDateTime expirationAfter(const Core::Clock& clock, double seconds)
{
    // Fractional seconds are rounded to the nearest millisecond: a lifetime of 2.5 seconds expires
    // 2500 ms after now, by the storage clock.
    return clock.now().addMSecs(std::llround(seconds * 1000.0));
}

} // namespace

// The room's handler is fetched once, with handlerTimeout, and shared by the broker and the
// audio-source interface. m_nodraBroker reads m_identifier and m_audioSourceInterface reads the
// broker, so each must be initialized after what it uses.
NodraSourceInterface::NodraSourceInterface(std::shared_ptr<UserSession> userSession,
                                           std::shared_ptr<Storage::AccountStorage> accountStorage,
                                           const std::shared_ptr<RoomSessionVendor>& roomSessions,
                                           Identifier identifier)
    : m_userSession(std::move(userSession))
    , m_accountStorage(std::move(accountStorage))
    , m_identifier(std::move(identifier))
    , m_nodraBroker(std::make_unique<NodraBrokerInterface>(
          roomSessions->session(m_identifier.roomIdentifier)->rpcHandler(handlerTimeout), m_identifier))
    , m_audioSourceInterface(std::make_unique<AudioSourceInterface>(m_nodraBroker->handler()))
{
}

NodraSourceInterface::~NodraSourceInterface() = default;

std::shared_ptr<NodraSourceInterface> NodraSourceInterface::create(std::shared_ptr<UserSession> userSession,
                                                                   Identifier identifier)
{
    Q_ASSERT(userSession);
    // Storage and vendor are read from the user session before it is moved into the constructor.
    std::shared_ptr<Storage::AccountStorage> accountStorage = userSession->accountStorage();
    const std::shared_ptr<RoomSessionVendor> roomSessions = userSession->roomSessions();
    std::shared_ptr<NodraSourceInterface> source(new NodraSourceInterface(
        std::move(userSession), std::move(accountStorage), roomSessions, std::move(identifier)));
    // start() needs weak_from_this, so it may run only after the shared_ptr owns the object.
    source->start();
    return source;
}

std::shared_ptr<NodraSourceInterface> NodraSourceInterface::create(
    std::shared_ptr<Storage::AccountStorage> accountStorage, std::shared_ptr<RoomSessionVendor> roomSessions,
    Identifier identifier)
{
    Q_ASSERT(accountStorage && roomSessions);
    std::shared_ptr<NodraSourceInterface> source(
        new NodraSourceInterface(nullptr, std::move(accountStorage), roomSessions, std::move(identifier)));
    source->start();
    return source;
}

void NodraSourceInterface::start()
{
    using SourceInstance = Storage::SourceInstance;
    using Element = std::optional<SourceInstance>;
    // The publisher for this one identifier. Its element is optional, so every mirror also handles
    // an absent instance.
    const Core::Publisher<Element> instance = m_accountStorage->sourceInstances()->publisher(m_identifier);
    // Every closure in start holds this weak pointer, so neither subscriptions nor throttlers keep
    // the interface alive.
    const std::weak_ptr<NodraSourceInterface> weakSelf = weak_from_this();

    // Each mirror assigns changes only, in this order; the first value arrives while
    // subscribing. One subscription serves all five: every delivery reaches them in
    // turn, as it would reach five subscriptions made in this order, for one copy of
    // the instance instead of five.
    using Metadata = std::optional<SourceInstance::Metadata>;
    using Transport = std::optional<SourceInstance::TransportControl>;
    // The sink closure owns this struct through a shared_ptr, so each mirror's previous value
    // persists across deliveries.
    struct Mirrors {
        // An absent instance reads as volume 0.
        Mirror<double> volume { [](const Element& e) { return e ? e->volume : 0.0; },
                                [](NodraSourceInterface& self, const double& volume) { self.m_volume.set(volume); } };
        Mirror<bool> isMuted { [](const Element& e) { return e && e->isMuted; },
                               [](NodraSourceInterface& self, const bool& isMuted) { self.m_isMuted.set(isMuted); } };
        // Authentication is needed only when an auth record exists and says not authenticated; no
        // record means false.
        Mirror<bool> needsAuthentication {
            [](const Element& e) { return e && e->auth && !e->auth->isAuthenticated; },
            [](NodraSourceInterface& self, const bool& needs) { self.m_needsAuthentication.set(needs); }
        };
        // An absent instance gives no metadata, which clears all four metadata properties.
        Mirror<Metadata> metadata {
            [](const Element& e) { return e ? Metadata(e->metadata) : std::nullopt; },
            [](NodraSourceInterface& self, const Metadata& metadata) { self.setMetadata(metadata); }
        };
        Mirror<Transport> transport {
            [](const Element& e) { return e ? Transport(e->transportControl) : std::nullopt; },
            [](NodraSourceInterface& self, const Transport& transport) { self.setTransportControl(transport); }
        };
    };
    // Deliveries to one sink never overlap, so the mirrors need no lock.
    m_subscriptions.push_back(
        instance.sink([mirrors = std::make_shared<Mirrors>(), weakSelf](const Element& element) {
            // The order of these calls is the order in which observers see the changes of one
            // delivery.
            mirrors->volume.receive(element, weakSelf);
            mirrors->isMuted.receive(element, weakSelf);
            mirrors->needsAuthentication.receive(element, weakSelf);
            mirrors->metadata.receive(element, weakSelf);
            mirrors->transport.receive(element, weakSelf);
        }));

    // What the model holds now; the two fields are set without their observers,
    // which the mirrors have just run.
    const Element current = (*m_accountStorage->sourceInstances())[m_identifier];
    m_volume.set(current ? current->volume : 0.0);
    m_metadata = current ? Metadata(current->metadata) : std::nullopt;
    m_transportControl = current ? Transport(current->transportControl) : std::nullopt;

    // The throttlers are built after subscribing. Because create() calls start() before returning,
    // callers always find them set.
    m_stemPositionThrottler =
        std::make_unique<ThrottlingUpdater<Positions>>(stemPositionInterval, [weakSelf](const Positions& positions) {
            if (const auto self = weakSelf.lock())
                self->throttledSetStemPositions(positions);
        });
    // A value whose controls are gone sends nothing and never completes.
    const auto volumeUpdater = SynchronousUpdater<double>::create(
        [weakSelf](const double& volume, std::function<void()> completion) {
            if (const auto self = weakSelf.lock())
                self->synchronousSetVolume(volume, std::move(completion));
        });
    // Each value leaving the throttler at volumeInterval is handed to the synchronous updater,
    // which passes it on to synchronousSetVolume along with a completion.
    m_volumeThrottler = std::make_unique<ThrottlingUpdater<double>>(
        volumeInterval, [volumeUpdater](const double& volume) { volumeUpdater->update(volume); });
}

// --- Mirrors ---

void NodraSourceInterface::setMetadata(std::optional<Storage::SourceInstance::Metadata> metadata)
{
    // Stored whole; each of the four properties is taken from it and is empty when there is no
    // metadata.
    m_metadata = std::move(metadata);
    m_artist.set(m_metadata ? m_metadata->artist : std::nullopt);
    m_album.set(m_metadata ? m_metadata->album : std::nullopt);
    m_title.set(m_metadata ? m_metadata->title : std::nullopt);
    m_duration.set(m_metadata ? m_metadata->duration : std::nullopt);
}

void NodraSourceInterface::setTransportControl(
    std::optional<Storage::SourceInstance::TransportControl> transportControl)
{
    m_transportControl = std::move(transportControl);
    // False when there is no transport control.
    m_isPlaying.set(m_transportControl && m_transportControl->isPlaying);
    // Empty rather than 0 when there is no transport control.
    m_position.set(m_transportControl ? std::optional<double>(m_transportControl->position) : std::nullopt);
    setSupportedControls(m_transportControl ? m_transportControl->supportedControls : QSet<Control>());
    // Seeking is offered whenever transport control is present, whatever its supported controls
    // say.
    m_canSeek.set(m_transportControl.has_value());
}

void NodraSourceInterface::setSupportedControls(QSet<Control> supportedControls)
{
    // The three capability properties are reassigned only when the set has changed.
    if (supportedControls == m_supportedControls)
        return;
    m_supportedControls = std::move(supportedControls);
    // Either play or pause alone is enough to enable play/pause.
    m_canPlayPause.set(m_supportedControls.contains(Control::play) || m_supportedControls.contains(Control::pause));
    m_canSkipToPrevious.set(m_supportedControls.contains(Control::previous));
    m_canSkipToNext.set(m_supportedControls.contains(Control::next));
}

// --- Overlays ---

std::shared_ptr<NodraSourceInterface::Overlay> NodraSourceInterface::addInstanceOverlay(
    Core::AnyHashable key, double lifetime, std::function<void(Storage::SourceInstance&)> change)
{
    // Expiry is measured on the account storage clock. The change edits the instance inside each
    // snapshot the overlay is applied to.
    return m_accountStorage->addOverlay(
        std::move(key), expirationAfter(m_accountStorage->clock(), lifetime),
        [identifier = m_identifier, change = std::move(change)](Storage::AccountStorage::Snapshot& snapshot,
                                                                Overlay&) {
            const auto entry = snapshot.sourceInstances.find(identifier);
            // An instance missing from the snapshot is skipped; the overlay never adds one.
            if (entry != snapshot.sourceInstances.end())
                change(*entry);
        });
}

std::shared_ptr<NodraSourceInterface::Overlay> NodraSourceInterface::addActivationOverlay(
    const Identifier& identifier, const ActiveStates& activeStates)
{
    // Keyed by the given identifier alone, but the change may set isActive on several instances,
    // one for each entry of activeStates.
    return m_accountStorage->addOverlay(
        ActivationKey { identifier }, expirationAfter(m_accountStorage->clock(), commandOverlayLifetime),
        [activeStates](Storage::AccountStorage::Snapshot& snapshot, Overlay&) {
            for (auto state = activeStates.cbegin(); state != activeStates.cend(); ++state) {
                const auto entry = snapshot.sourceInstances.find(state.key());
                if (entry != snapshot.sourceInstances.end())
                    entry->isActive = state.value();
            }
        });
}

NodraBrokerInterface::Callback NodraSourceInterface::outcomeHandler(
    std::shared_ptr<Overlay> overlay, std::function<bool(std::exception_ptr)> keepOverlay) const
{
    return [overlay = std::move(overlay), keepOverlay = std::move(keepOverlay)](Core::Result<void> outcome) {
        NLOG_DEBUG(logger(), u"result = "_s + describe(outcome));
        // The overlay stays on success, when there is none (the skip commands), or when
        // keepOverlay judges the failure harmless. Every outcome is logged first.
        if (outcome.isSuccess() || !overlay || (keepOverlay && keepOverlay(outcome.error())))
            return;
        cancelOnMainThread(overlay);
    };
}

// --- Commands ---

void NodraSourceInterface::activate()
{
    changeActivation(true);
}

void NodraSourceInterface::deactivate()
{
    changeActivation(false);
}

void NodraSourceInterface::changeActivation(bool active)
{
    // Starts with this instance's own requested state; refreshActiveStates may add others.
    const ActiveStates activeStates { { m_identifier, active } };
    std::shared_ptr<Overlay> overlay = addActivationOverlay(m_identifier, activeStates);
    // runActivation receives a shared owner, so the object survives until the detached task ends.
    // Anything escaping the task is logged.
    Core::runDetached(runActivation(shared_from_this(), active, activeStates, std::move(overlay)),
                      &logDetachedFailure);
}

QCoro::Task<void> NodraSourceInterface::runActivation(std::shared_ptr<NodraSourceInterface> self, bool active,
                                                      ActiveStates activeStates, std::shared_ptr<Overlay> overlay)
{
    std::exception_ptr failure;
    try {
        if (active)
            co_await self->m_nodraBroker->activate();
        else
            co_await self->m_nodraBroker->deactivate();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed activation or deactivation cancels its overlay and skips the runtime read.
    if (failure) {
        NLOG_DEBUG(logger(), u"result = failure("_s + Core::describe(failure) + u')');
        cancelOnMainThread(std::move(overlay));
        co_return;
    }
    // Only activation reads back other instances; deactivation changes this one alone.
    if (active)
        co_await self->refreshActiveStates(self->m_identifier, std::move(activeStates));
}

QCoro::Task<void> NodraSourceInterface::refreshActiveStates(Identifier identifier, ActiveStates activeStates)
{
    // Holds a shared owner because the coroutine uses members after resuming from the await.
    const std::shared_ptr<NodraSourceInterface> self = shared_from_this();
    const std::optional<AudioSourceInterface::AudioSources> runtime = co_await m_audioSourceInterface->sources();
    // A failed read says nothing about what the speaker runs.
    if (!runtime)
        co_return;
    const auto elements = m_accountStorage->sourceInstances()->elements();
    for (const Storage::SourceInstance& instance : elements) {
        const Identifier& other = instance.identifier();
        // The speaker's report may lag behind the activation it has just confirmed.
        if (!instance.isActive || other.roomIdentifier != identifier.roomIdentifier || other == identifier)
            continue;
        // An instance is added as inactive only when the runtime says false for it. If activating
        // a source in room R finds another active instance in R whose runtime entry is false,
        // activeStates becomes {this: true, other: false}.
        if (!(*runtime)[other.sourceIdentifier.rawValue()])
            activeStates.insert(other, false);
    }
    if (activeStates.isEmpty())
        co_return;
    // The overlay is added on the main thread, under the same activation key as the one
    // changeActivation laid, carrying this instance's state and every stopped one.
    Core::MainThread::post([self, identifier = std::move(identifier), activeStates = std::move(activeStates)] {
        self->addActivationOverlay(identifier, activeStates);
    });
}

void NodraSourceInterface::mute()
{
    // The overlay shows the source muted at once; a failed call cancels it.
    m_nodraBroker->mute(outcomeHandler(addInstanceOverlay(
        MuteUnmuteKey { m_identifier }, commandOverlayLifetime,
        [](Storage::SourceInstance& instance) { instance.isMuted = true; })));
}

void NodraSourceInterface::unmute()
{
    m_nodraBroker->unmute(outcomeHandler(addInstanceOverlay(
        MuteUnmuteKey { m_identifier }, commandOverlayLifetime,
        [](Storage::SourceInstance& instance) { instance.isMuted = false; })));
}

void NodraSourceInterface::play()
{
    // If the speaker answers the fast play with the positional-argument error, the overlay is
    // kept.
    std::shared_ptr<Overlay> overlay =
        addInstanceOverlay(PlayPauseKey { m_identifier }, commandOverlayLifetime,
                           [](Storage::SourceInstance& instance) { instance.transportControl.isPlaying = true; });
    m_nodraBroker->transportControl(
        Control::play, outcomeHandler(std::move(overlay), [self = shared_from_this()](std::exception_ptr failure) {
            return isPositionalArgumentError(failure);
        }));
}

void NodraSourceInterface::pause()
{
    std::shared_ptr<Overlay> overlay =
        addInstanceOverlay(PlayPauseKey { m_identifier }, commandOverlayLifetime,
                           [](Storage::SourceInstance& instance) { instance.transportControl.isPlaying = false; });
    m_nodraBroker->transportControl(
        Control::pause, outcomeHandler(std::move(overlay), [self = shared_from_this()](std::exception_ptr failure) {
            return isPositionalArgumentError(failure);
        }));
}

void NodraSourceInterface::skipToPrevious()
{
    // No overlay for skips: nothing in the model changes beforehand, and the outcome is only
    // logged.
    m_nodraBroker->transportControl(Control::previous, outcomeHandler(nullptr));
}

void NodraSourceInterface::skipToNext()
{
    m_nodraBroker->transportControl(Control::next, outcomeHandler(nullptr));
}

void NodraSourceInterface::setVolume(double volume)
{
    // Values go to the throttler, never straight to the speaker.
    if (m_volumeThrottler)
        m_volumeThrottler->setValue(volume);
}

void NodraSourceInterface::synchronousSetVolume(double volume, std::function<void()> completion)
{
    // Uses pacedOverlayLifetime and one VolumeKey per instance for every paced volume send.
    std::shared_ptr<Overlay> overlay =
        addInstanceOverlay(VolumeKey { m_identifier }, pacedOverlayLifetime,
                           [volume](Storage::SourceInstance& instance) { instance.volume = volume; });
    // The clock reading serves only the timing log lines below.
    const QDateTime start = m_accountStorage->clock().now();
    if (m_previousVolumeTime)
        NLOG_DEBUG(logger(), seconds(m_previousVolumeTime->msecsTo(start)) + u" seconds since last volume sent"_s);
    m_previousVolumeTime = start;
    m_nodraBroker->setVolume(volume, [accountStorage = m_accountStorage, overlay = std::move(overlay), start,
                                      completion = std::move(completion)](Core::Result<void> outcome) {
        NLOG_DEBUG(logger(),
                   u"Volume update took "_s + seconds(start.msecsTo(accountStorage->clock().now())) + u" seconds"_s);
        NLOG_DEBUG(logger(), u"result = "_s + describe(outcome));
        // On failure the overlay is cancelled, so the model falls back to the stored volume.
        if (!outcome.isSuccess())
            cancelOnMainThread(overlay);
        // Called for success and failure alike.
        completion();
    });
}

void NodraSourceInterface::setStemPositions(const Positions& positions)
{
    if (m_stemPositionThrottler)
        m_stemPositionThrottler->setValue(positions);
}

void NodraSourceInterface::throttledSetStemPositions(const Positions& positions)
{
    // The overlay replaces the instance's whole positions map with the paced value.
    std::shared_ptr<Overlay> overlay =
        addInstanceOverlay(StemPositionKey { m_identifier }, pacedOverlayLifetime,
                           [positions](Storage::SourceInstance& instance) { instance.positions = positions; });
    // A failed call cancels this overlay through outcomeHandler.
    m_nodraBroker->setStemPositions(positions, outcomeHandler(std::move(overlay)));
}
