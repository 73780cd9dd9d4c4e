#pragma once

#include "Core/AnyHashable.h"
#include "Core/Clock.h"
#include "Core/Publisher.h"
#include "OlvaneCloud/Types/UserInfo.h"
#include "Storage/AccountStorage/EntityPatch.h"
#include "Storage/AccountStorage/Overlay.h"
#include "Storage/AccountStorage/Snapshot.h"
#include "Storage/AccountStorage/Update.h"
#include "Storage/AccountStorage/UpdateMethod.h"
#include "Storage/BackingManager.h"
#include "Storage/BackingManagerDelegate.h"
#include "Storage/StorageBacking.h"
#include "Storage/ValueStorage.h"
#include "ValueTypes/DidSetPublished.h"

#include <QDateTime>
#include <QList>

#include <memory>
#include <optional>

namespace Storage {

// The in-memory model of one signed-in account: places, rooms, speakers, source
// instances and the user's profile. Updates from the backing manager are merged
// into the stored state; optimistic overlays sit on top of it. Every update,
// overlay change, suspend and sign-out publishes everything again (snapshot, both
// collections of each entity store, profile), equal or not, in that order.
// Main thread only; consumers hold it by shared pointer.
class AccountStorage : public BackingManagerDelegate, public std::enable_shared_from_this<AccountStorage> {
public:
    using Snapshot = AccountStorageTypes::Snapshot;
    using Update = AccountStorageTypes::Update;
    template <StorageIdentifiable Element>
    using UpdateMethod = AccountStorageTypes::UpdateMethod<Element>;
    template <StorageIdentifiable Element>
    using EntityPatch = AccountStorageTypes::EntityPatch<Element>;
    using Overlay = AccountStorageTypes::Overlay;
    using UserInfo = OlvaneCloud::Types::UserInfo;

    // Attaches the backings in order (a file backing reads its files at once);
    // their reports reach the model on later turns of the main loop. Publishes
    // nothing. Overlays expire by the clock (the system clock when null).
    static std::shared_ptr<AccountStorage> create(const QList<std::shared_ptr<StorageBacking>>& backings,
                                                  std::shared_ptr<const Core::Clock> clock = nullptr);
    AccountStorage(const AccountStorage&) = delete;
    AccountStorage& operator=(const AccountStorage&) = delete;

    // The published state: the merged state with the live overlays applied.
    Snapshot snapshot() const { return m_snapshot.wrappedValue(); }
    // The current snapshot at once, then every publication.
    Core::Publisher<Snapshot> snapshotPublisher() const { return m_snapshot.publisher(); }

    // The merged state without overlays.
    const Snapshot& snapshotBeforeOverlays() const { return m_snapshotBeforeOverlays; }

    // One store per entity kind, written on every publication: elements, then
    // identifiers.
    std::shared_ptr<const ValueStorage<Place>> places() const { return m_places; }
    std::shared_ptr<const ValueStorage<Room>> rooms() const { return m_rooms; }
    std::shared_ptr<const ValueStorage<Nodra>> nodras() const { return m_nodras; }
    std::shared_ptr<const ValueStorage<SourceInstance>> sourceInstances() const { return m_sourceInstances; }

    // Absent until the first publication, then always the snapshot's profile.
    std::optional<UserInfo> userInfo() const { return m_userInfo.wrappedValue(); }
    Core::Publisher<std::optional<UserInfo>> userInfoPublisher() const { return m_userInfo.publisher(); }

    const Core::Clock& clock() const { return *m_clock; }
    BackingManager& backingManager() const { return *m_backingManager; }

    // One more backing, attached on the manager's queue unless it is suspended.
    void add(std::shared_ptr<StorageBacking> backing);
    // Sign-out: detaches every backing, drops the stored state and the overlays
    // and publishes the empty snapshot; updates that arrive later are ignored.
    void invalidate();
    bool isInvalidated() const { return m_isInvalidated; }
    // Detaches the backings and drops the overlays (they stay linked), showing the
    // merged state.
    void suspend();
    // Attaches the backings again; they report afresh.
    void resume();

    // Merges the update into the stored state and publishes it with the overlays.
    void apply(const Update& update) override;

    // --- Overlays ---

    // The live overlays, oldest first.
    const QList<std::shared_ptr<Overlay>>& overlays() const { return m_overlays; }
    // Links and lists the overlay, replacing (and unlinking) any with an equal key,
    // then re-applies.
    void add(std::shared_ptr<Overlay> overlay);
    // Makes an overlay, adds it and returns it (keep it to cancel it).
    std::shared_ptr<Overlay> addOverlay(Core::AnyHashable key, QDateTime expiration, Overlay::Modifier modifier);
    // The same under a fresh random key: it never replaces another overlay.
    std::shared_ptr<Overlay> addOverlay(QDateTime expiration, Overlay::Modifier modifier);
    // Rebuilds the snapshot from the stored state and the overlays that have not
    // lapsed (dropping those that have) and publishes it. A call made while one
    // runs (from a modifier or a subscriber) returns at once.
    void applyOverlays();

private:
    friend class AccountStorageTypes::Overlay;

    explicit AccountStorage(std::shared_ptr<const Core::Clock> clock);

    void setSnapshot(Snapshot snapshot);
    void publishSnapshot(const Snapshot& snapshot);
    // Lets go of the retired states once the main loop turns, so that freeing a
    // replaced tree never delays a publication; publications in one turn keep at
    // most the newest retired states waiting.
    void releaseRetiredLater();
    // Unlists every overlay with the key.
    void removeOverlays(const Core::AnyHashable& key);

    std::shared_ptr<const Core::Clock> m_clock;
    Snapshot m_snapshotBeforeOverlays;
    DidSetPublished<Snapshot> m_snapshot;
    std::shared_ptr<ValueStorage<Place>> m_places;
    std::shared_ptr<ValueStorage<Room>> m_rooms;
    std::shared_ptr<ValueStorage<Nodra>> m_nodras;
    std::shared_ptr<ValueStorage<SourceInstance>> m_sourceInstances;
    DidSetPublished<std::optional<UserInfo>> m_userInfo;
    std::shared_ptr<BackingManager> m_backingManager;
    QList<std::shared_ptr<Overlay>> m_overlays;
    bool m_isApplyingOverlays = false;
    bool m_isInvalidated = false;
    QList<Snapshot> m_retiring; // replaced during the running publication
    QList<Snapshot> m_retired; // waiting for the main loop to turn
    bool m_isReleaseScheduled = false;
};

} // namespace Storage
