#include "Storage/AccountStorage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

namespace Storage {

namespace {

// Whether the identifiers are exactly the keys of the elements.
template <typename Elements, typename Identifiers>
bool areKeys(const Identifiers& identifiers, const Elements& elements)
{
    if (identifiers.size() != elements.size())
        return false;
    for (auto key = elements.keyBegin(); key != elements.keyEnd(); ++key) {
        if (!identifiers.contains(*key))
            return false;
    }
    return true;
}

// Sets the store's elements, then its identifiers. While the keys stay the same (an
// overlay edits entries, it adds none) the identifier set made before is published
// again: an equal value, without building it anew.
template <typename Element>
void publishKind(ValueStorage<Element>& store, const typename ValueStorage<Element>::Elements& elements)
{
    using Identifiers = typename ValueStorage<Element>::Identifiers;
    const bool sameCollection = !elements.isEmpty() && store.elements().isSharedWith(elements);
    store.setElements(elements);
    Identifiers identifiers = store.identifiers();
    if (!sameCollection && !areKeys(identifiers, elements))
        identifiers = Identifiers(elements.keyBegin(), elements.keyEnd());
    store.setIdentifiers(std::move(identifiers));
}

} // namespace

AccountStorage::AccountStorage(std::shared_ptr<const Core::Clock> clock)
    : m_clock(clock ? std::move(clock) : std::make_shared<const Core::SystemClock>())
    , m_snapshotBeforeOverlays(Snapshot::empty())
    , m_snapshot(Snapshot::empty())
    , m_places(std::make_shared<ValueStorage<Place>>())
    , m_rooms(std::make_shared<ValueStorage<Room>>())
    , m_nodras(std::make_shared<ValueStorage<Nodra>>())
    , m_sourceInstances(std::make_shared<ValueStorage<SourceInstance>>())
{
}

std::shared_ptr<AccountStorage> AccountStorage::create(const QList<std::shared_ptr<StorageBacking>>& backings,
                                                       std::shared_ptr<const Core::Clock> clock)
{
    std::shared_ptr<AccountStorage> storage(new AccountStorage(std::move(clock)));
    storage->m_backingManager = BackingManager::create(backings);
    storage->m_backingManager->setDelegate(storage);
    return storage;
}

void AccountStorage::add(std::shared_ptr<StorageBacking> backing)
{
    m_backingManager->add(std::move(backing));
}

void AccountStorage::invalidate()
{
    m_backingManager->removeAllBackings();
    m_isInvalidated = true;
    // Nothing of the signed-out account may show again, not even through a later
    // overlay change.
    const QList<std::shared_ptr<Overlay>> dropped = std::exchange(m_overlays, {});
    for (const std::shared_ptr<Overlay>& overlay : dropped)
        overlay->m_accountStorage.reset();
    m_retiring.append(std::exchange(m_snapshotBeforeOverlays, Snapshot::empty()));
    setSnapshot(Snapshot::empty());
}

void AccountStorage::suspend()
{
    m_backingManager->suspend();
    // The overlays stay linked: a later cancel of one still removes its key.
    m_overlays.clear();
    applyOverlays();
}

void AccountStorage::resume()
{
    m_backingManager->resume();
}

void AccountStorage::apply(const Update& update)
{
    // An update already on its way at sign-out must not bring the account back.
    if (m_isInvalidated)
        return;
    // The replaced collections are let go after the publication.
    m_retiring.append(m_snapshotBeforeOverlays);
    m_snapshotBeforeOverlays.apply(update);
    applyOverlays();
}

void AccountStorage::add(std::shared_ptr<Overlay> overlay)
{
    for (const std::shared_ptr<Overlay>& listed : std::as_const(m_overlays)) {
        if (listed->key() == overlay->key())
            listed->m_accountStorage.reset();
    }
    removeOverlays(overlay->key());
    // Linked after the replaced ones are unlinked: an overlay added again stays linked.
    overlay->m_accountStorage = weak_from_this();
    m_overlays.append(std::move(overlay));
    applyOverlays();
}

std::shared_ptr<AccountStorage::Overlay> AccountStorage::addOverlay(Core::AnyHashable key, QDateTime expiration,
                                                                    Overlay::Modifier modifier)
{
    auto overlay = std::make_shared<Overlay>(std::move(key), std::move(expiration), std::move(modifier));
    add(overlay);
    return overlay;
}

std::shared_ptr<AccountStorage::Overlay> AccountStorage::addOverlay(QDateTime expiration, Overlay::Modifier modifier)
{
    return addOverlay(QUuid::createUuid(), std::move(expiration), std::move(modifier));
}

void AccountStorage::removeOverlays(const Core::AnyHashable& key)
{
    m_overlays.removeIf([&](const std::shared_ptr<Overlay>& listed) { return listed->key() == key; });
}

void AccountStorage::applyOverlays()
{
    if (m_isApplyingOverlays)
        return;
    m_isApplyingOverlays = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_isApplyingOverlays};
    Snapshot working = m_snapshotBeforeOverlays;
    const QList<std::shared_ptr<Overlay>> overlays = m_overlays;
    for (const std::shared_ptr<Overlay>& overlay : overlays) {
        if (m_clock->now() < overlay->expiration()) {
            if (overlay->modifier())
                overlay->modifier()(working, *overlay);
        } else if (std::shared_ptr<AccountStorage> linked = overlay->accountStorage()) {
            overlay->m_accountStorage.reset();
            linked->removeOverlays(overlay->key());
            linked->applyOverlays();
        }
    }
    setSnapshot(std::move(working));
}

void AccountStorage::setSnapshot(Snapshot snapshot)
{
    m_retiring.append(m_snapshot.wrappedValue());
    m_snapshot = snapshot;
    publishSnapshot(snapshot);
    releaseRetiredLater();
}

void AccountStorage::releaseRetiredLater()
{
    // Older states still waiting go now, after this publication: a burst of
    // publications keeps one generation, not all of them.
    QList<Snapshot> older = std::exchange(m_retired, std::move(m_retiring));
    m_retiring.clear();
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        m_retired.clear();
        return;
    }
    if (m_isReleaseScheduled)
        return;
    m_isReleaseScheduled = true;
    QMetaObject::invokeMethod(
        application,
        [weakSelf = weak_from_this()] {
            if (const std::shared_ptr<AccountStorage> self = weakSelf.lock()) {
                self->m_isReleaseScheduled = false;
                QList<Snapshot> released = std::exchange(self->m_retired, {});
            }
        },
        Qt::QueuedConnection);
}

void AccountStorage::publishSnapshot(const Snapshot& snapshot)
{
    publishKind(*m_places, snapshot.places);
    publishKind(*m_rooms, snapshot.rooms);
    publishKind(*m_nodras, snapshot.nodras);
    publishKind(*m_sourceInstances, snapshot.sourceInstances);
    m_userInfo = std::optional<UserInfo>(snapshot.userInfo);
}

} // namespace Storage
