#pragma once

#include "Core/Subscription.h"
#include "Sources/AudioSourceInterface.h"
#include "Sources/NodraBrokerInterface.h"
#include "Sources/SourceInterface.h"
#include "Sources/SynchronousUpdater.h"
#include "Sources/ThrottlingUpdater.h"
#include "Storage/AccountStorage.h"
#include "Storage/SourceInstance.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RoomSessionVendor;
class UserSession;

// The controls of one stored audio source, speaking to its room's primary speaker.
// The published values follow the source instance in the account model, overlays
// included. Each state-changing command first adds a short-lived overlay, so every
// view shows the expected state at once, then sends its request through the room
// session, which waits at most 5 seconds for a connected primary; a failure cancels
// the overlay and the stored state shows again. Volume and stem positions are paced:
// at most one volume value every 1/15 second with one volume command in flight, at
// most one stem placement every 1/30 second. Nothing is reported to the caller;
// outcomes are logged at debug level.
//
// Main thread: made, commanded and released there. Held by std::shared_ptr; a
// command already sent runs to its end after the controls are released.
class NodraSourceInterface final : public SourceInterface,
                                   public std::enable_shared_from_this<NodraSourceInterface> {
public:
    using Identifier = Storage::SourceInstance::Identifier;
    using Overlay = Storage::AccountStorage::Overlay;
    using Control = Storage::SourceInstance::TransportControl::Control;
    // The active state to show per source instance.
    using ActiveStates = QHash<Identifier, bool>;

    // How long a call waits for a connected primary speaker.
    static constexpr double handlerTimeout = 5.0;
    static constexpr double volumeInterval = 1.0 / 15.0;
    static constexpr double stemPositionInterval = 1.0 / 30.0;
    // Lifetimes of the overlays, in seconds.
    static constexpr double commandOverlayLifetime = 5.0;
    static constexpr double pacedOverlayLifetime = 2.0;

    // The controls of the source instance of the account, which they keep alive.
    // Sends nothing.
    static std::shared_ptr<NodraSourceInterface> create(std::shared_ptr<UserSession> userSession,
                                                        Identifier identifier);
    // The same over the account's model and room-session vendor alone.
    static std::shared_ptr<NodraSourceInterface> create(std::shared_ptr<Storage::AccountStorage> accountStorage,
                                                        std::shared_ptr<RoomSessionVendor> roomSessions,
                                                        Identifier identifier);
    ~NodraSourceInterface() override;

    const Identifier& identifier() const { return m_identifier; }
    const std::shared_ptr<UserSession>& userSession() const { return m_userSession; }

    void activate() override;
    void deactivate() override;
    void setVolume(double volume) override;
    void mute() override;
    void unmute() override;
    void play() override;
    void pause() override;
    void skipToPrevious() override;
    void skipToNext() override;
    void setStemPositions(const Positions& positions) override;

    // Shows the listed source instances with their active states until the overlay
    // lapses (5 seconds) or another activation overlay for `identifier` replaces it.
    std::shared_ptr<Overlay> addActivationOverlay(const Identifier& identifier, const ActiveStates& activeStates);
    // After a successful activation: reads which sources the primary runs and shows
    // every other active source of the room that it no longer runs as inactive, the
    // activated one as given. A failed read changes nothing.
    QCoro::Task<void> refreshActiveStates(Identifier identifier, ActiveStates activeStates);
    // One volume command with its overlay; calls the completion once when it ended.
    void synchronousSetVolume(double volume, std::function<void()> completion);
    // One stem-position command with its overlay.
    void throttledSetStemPositions(const Positions& positions);

private:
    NodraSourceInterface(std::shared_ptr<UserSession> userSession,
                         std::shared_ptr<Storage::AccountStorage> accountStorage,
                         const std::shared_ptr<RoomSessionVendor>& roomSessions, Identifier identifier);
    void start();

    // The overlay of one command: changes the entry of this source instance, if any.
    std::shared_ptr<Overlay> addInstanceOverlay(Core::AnyHashable key, double lifetime,
                                                std::function<void(Storage::SourceInstance&)> change);
    // Logs the outcome; a failure cancels the overlay unless `keepOverlay` says otherwise.
    NodraBrokerInterface::Callback outcomeHandler(std::shared_ptr<Overlay> overlay,
                                                  std::function<bool(std::exception_ptr)> keepOverlay = {}) const;
    void transportCommand(const Control& control);
    void changeActivation(bool active);
    static QCoro::Task<void> runActivation(std::shared_ptr<NodraSourceInterface> self, bool active,
                                           ActiveStates activeStates, std::shared_ptr<Overlay> overlay);

    void setMetadata(std::optional<Storage::SourceInstance::Metadata> metadata);
    void setTransportControl(std::optional<Storage::SourceInstance::TransportControl> transportControl);
    void setSupportedControls(QSet<Control> supportedControls);

    const std::shared_ptr<UserSession> m_userSession;
    const std::shared_ptr<Storage::AccountStorage> m_accountStorage;
    const Identifier m_identifier;
    const std::unique_ptr<NodraBrokerInterface> m_nodraBroker;
    const std::unique_ptr<AudioSourceInterface> m_audioSourceInterface;
    std::vector<Core::Subscription> m_subscriptions;
    std::unique_ptr<ThrottlingUpdater<Positions>> m_stemPositionThrottler;
    std::unique_ptr<ThrottlingUpdater<double>> m_volumeThrottler;
    std::optional<QDateTime> m_previousVolumeTime;
    std::optional<Storage::SourceInstance::Metadata> m_metadata;
    std::optional<Storage::SourceInstance::TransportControl> m_transportControl;
    QSet<Control> m_supportedControls;
};
