/*
 * Runs the storage backings on one serial queue, and each backing reports through its own context
 * as a task on that queue. Each report becomes an update that is posted to the delegate on the
 * main thread. A place tree becomes a full replacement, a created place or room becomes one
 * insert, and a profile arrives alone. Trees and profiles are also saved into the other listed
 * backings. After creation, the backing list and the suspended flag are touched only in queued
 * tasks.
 */
#include "Storage/BackingManager.h"

#include "Core/Constants.h"
#include "Core/MainThread.h"
#include "Core/SerialQueue.h"
#include "logging/LoggingManager.h"

#include <QCoreApplication>

#include <thread>

namespace Storage {

namespace {

// Built on first use and shared by every manager.
const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.Storage.BackingManager"));
    return instance;
}

// Adds the entity unless one with its identifier is already there: the first
// occurrence in the tree wins.
template <typename Element>
void insertFirst(QHash<typename Element::Identifier, Element>& elements, Element element)
{
    // The identifier is copied first because the element itself is moved into the table.
    const auto identifier = element.identifier();
    // emplace, not insert: insert takes the element by reference and copies it.
    if (!elements.contains(identifier))
        elements.emplace(identifier, std::move(element));
}

} // namespace

// The context a backing reports through; it reaches the manager only while the
// manager exists, and each report becomes one task on the manager's queue.
class BackingManager::Context final : public StorageBackingContext,
                                      public std::enable_shared_from_this<BackingManager::Context> {
public:
    // The manager is held weakly, so a backing that keeps its context does not keep the manager
    // alive.
    explicit Context(std::weak_ptr<BackingManager> manager) : m_manager(std::move(manager)) {}

    void didReceive(const OlvaneCloud::Types::Places& places) override
    {
        // The task holds the reporting context itself, so on the queue the manager can tell the
        // reporter apart and skip saving the tree back into it.
        report([places, reporter = shared_from_this()](BackingManager& manager) {
            manager.didReceive(places, *reporter);
        });
    }
    void didReceivePlaces(std::function<std::optional<OlvaneCloud::Types::Places>()> read) override
    {
        // The read runs on the queue, not on the caller's thread, and an empty result reports
        // nothing.
        report([read = std::move(read), reporter = shared_from_this()](BackingManager& manager) {
            if (const std::optional<OlvaneCloud::Types::Places> places = read())
                manager.didReceive(*places, *reporter);
        });
    }
    void didCreate(const OlvaneCloud::Types::Place& place) override
    {
        // Created entities carry no reporter: each becomes a single insert patch and is saved into
        // no backing.
        report([place](BackingManager& manager) { manager.didCreate(place); });
    }
    void didCreate(const OlvaneCloud::Types::Room& room) override
    {
        report([room](BackingManager& manager) { manager.didCreate(room); });
    }
    void didReceive(const OlvaneCloud::Types::UserInfo& userInfo) override
    {
        report([userInfo, reporter = shared_from_this()](BackingManager& manager) {
            manager.didReceive(userInfo, *reporter);
        });
    }

private:
    void report(std::function<void(BackingManager&)> work) const
    {
        // Once the manager is gone, reports are dropped without a trace.
        if (std::shared_ptr<BackingManager> manager = m_manager.lock())
            manager->onQueue(std::move(work));
    }

    const std::weak_ptr<BackingManager> m_manager;
};

// A backing with the context it keeps for its whole life.
struct BackingManager::Wrapper {
    std::shared_ptr<StorageBacking> backing;
    std::shared_ptr<Context> context;

    // Attaching hands the backing its context and detaching hands it null. The context lives on
    // with the wrapper, so reporter identity holds across suspend and resume.
    void attach() const { backing->setContext(context); }
    void detach() const { backing->setContext(nullptr); }
};

BackingManager::BackingManager()
    : m_queue(std::make_unique<Core::SerialQueue>(QStringLiteral("BackingManager")))
{
}

BackingManager::~BackingManager() = default;

std::shared_ptr<BackingManager> BackingManager::create(const QList<std::shared_ptr<StorageBacking>>& backings)
{
    // Queued work holds the manager; when the last of it lets go on the queue, the
    // queue cannot stop itself, so the manager ends elsewhere.
    std::shared_ptr<BackingManager> manager(new BackingManager(), [](BackingManager* ending) {
        // Off the queue, the manager is deleted at once.
        if (!ending->m_queue->isCurrent()) {
            delete ending;
        } else if (QCoreApplication::instance()) {
            // On the queue, the deletion is posted to a later turn of the main loop.
            Core::MainThread::post([ending] { delete ending; });
        } else {
            // With no application there is no main loop, so a detached thread does the deletion.
            std::thread([ending] { delete ending; }).detach();
        }
    });
    QList<std::shared_ptr<Wrapper>> wrappers;
    wrappers.reserve(backings.size());
    for (const std::shared_ptr<StorageBacking>& backing : backings)
        wrappers.append(manager->makeWrapper(backing));
    // The list is set before any backing is attached: a backing may report at once, and that
    // report's queued task saves into the other listed backings.
    manager->m_queueBackingWrappers = wrappers;
    for (const std::shared_ptr<Wrapper>& wrapper : std::as_const(wrappers))
        wrapper->attach();
    return manager;
}

std::shared_ptr<BackingManager::Wrapper> BackingManager::makeWrapper(std::shared_ptr<StorageBacking> backing)
{
    return std::make_shared<Wrapper>(Wrapper{std::move(backing), std::make_shared<Context>(weak_from_this())});
}

std::shared_ptr<BackingManagerDelegate> BackingManager::delegate() const
{
    // The delegate is set on the creating thread and read on the main thread, hence the lock.
    std::lock_guard lock(m_delegateMutex);
    return m_delegate.lock();
}

void BackingManager::setDelegate(std::weak_ptr<BackingManagerDelegate> delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

void BackingManager::onQueue(std::function<void(BackingManager&)> work)
{
    // Each task holds a strong reference, so the manager outlives every task queued on it.
    m_queue->async([manager = shared_from_this(), work = std::move(work)] { work(*manager); });
}

void BackingManager::add(std::shared_ptr<StorageBacking> backing)
{
    onQueue([backing = std::move(backing)](BackingManager& manager) {
        std::shared_ptr<Wrapper> wrapper = manager.makeWrapper(backing);
        manager.m_queueBackingWrappers.append(wrapper);
        // While suspended, the backing is only listed; resume attaches it with the others.
        if (!manager.m_queueIsSuspended)
            wrapper->attach();
    });
}

void BackingManager::removeAllBackings()
{
    onQueue([](BackingManager& manager) {
        // The suspended flag is left unchanged, so backings added later follow the current
        // suspension state.
        for (const std::shared_ptr<Wrapper>& wrapper : std::as_const(manager.m_queueBackingWrappers))
            wrapper->detach();
        manager.m_queueBackingWrappers.clear();
    });
}

void BackingManager::suspend()
{
    onQueue([](BackingManager& manager) {
        // Repeated suspends or resumes do nothing beyond the first.
        if (manager.m_queueIsSuspended)
            return;
        NLOG_DEBUG(logger(), QStringLiteral("suspending"));
        manager.m_queueIsSuspended = true;
        for (const std::shared_ptr<Wrapper>& wrapper : std::as_const(manager.m_queueBackingWrappers))
            wrapper->detach();
    });
}

void BackingManager::resume()
{
    onQueue([](BackingManager& manager) {
        if (!manager.m_queueIsSuspended)
            return;
        NLOG_DEBUG(logger(), QStringLiteral("resuming"));
        manager.m_queueIsSuspended = false;
        for (const std::shared_ptr<Wrapper>& wrapper : std::as_const(manager.m_queueBackingWrappers))
            wrapper->attach();
    });
}

void BackingManager::post(AccountStorageTypes::Update update)
{
    Core::MainThread::post([manager = shared_from_this(), update = std::move(update)] {
        // The update reaches the delegate on a later main-loop turn, and a delegate that is gone
        // by then gets nothing.
        if (std::shared_ptr<BackingManagerDelegate> delegate = manager->delegate())
            delegate->apply(update);
    });
}

void BackingManager::waitUntilIdle() const
{
    // Blocks the caller on an empty task until the queue has run what was queued before it.
    m_queue->sync([] {});
}

// Replaces all four entity kinds from one tree and leaves the profile absent, so the profile is
// preserved. Any entity missing from the tree leaves the model.
AccountStorageTypes::Update BackingManager::update(const OlvaneCloud::Types::Places& tree)
{
    QHash<PlaceIdentifier, Place> places;
    QHash<RoomIdentifier, Room> rooms;
    QHash<NodraSerialNumber, Nodra> nodras;
    QHash<SourceInstanceIdentifier, SourceInstance> sourceInstances;
    // Sized once: growing rehashes every entity made so far, and a large tree has
    // thousands.
    qsizetype roomCount = 0;
    // The counts start with the unassigned speakers. For example, one place with two rooms of
    // three speakers each, plus four unassigned speakers, reserves ten speaker slots.
    qsizetype nodraCount = tree.unassignedNodras.size();
    qsizetype sourceCount = 0;
    for (const OlvaneCloud::Types::Place& cloudPlace : tree.places) {
        roomCount += cloudPlace.rooms.size();
        for (const OlvaneCloud::Types::Room& cloudRoom : cloudPlace.rooms) {
            nodraCount += cloudRoom.nodras.size();
            sourceCount += cloudRoom.sources.size();
        }
    }
    places.reserve(tree.places.size());
    rooms.reserve(roomCount);
    nodras.reserve(nodraCount);
    sourceInstances.reserve(sourceCount);
    for (const OlvaneCloud::Types::Place& cloudPlace : tree.places) {
        insertFirst(places, Place(cloudPlace));
        for (const OlvaneCloud::Types::Room& cloudRoom : cloudPlace.rooms) {
            insertFirst(rooms, Room(cloudRoom));
            // Every source instance of this room is tied to the room's identifier.
            const RoomIdentifier roomIdentifier(cloudRoom.roomID);
            for (const OlvaneCloud::Types::Nodra& cloudNodra : cloudRoom.nodras)
                insertFirst(nodras, Nodra(cloudNodra));
            for (const OlvaneCloud::Types::Source& cloudSource : cloudRoom.sources)
                insertFirst(sourceInstances, SourceInstance(cloudSource, roomIdentifier));
        }
    }
    // Unassigned speakers come last, so a serial number also listed in a room keeps the room's
    // version.
    for (const OlvaneCloud::Types::Nodra& cloudNodra : tree.unassignedNodras)
        insertFirst(nodras, Nodra(cloudNodra));

    AccountStorageTypes::Update update;
    update.places = AccountStorageTypes::UpdateMethod<Place>::replace(std::move(places));
    update.rooms = AccountStorageTypes::UpdateMethod<Room>::replace(std::move(rooms));
    update.nodras = AccountStorageTypes::UpdateMethod<Nodra>::replace(std::move(nodras));
    update.sourceInstances = AccountStorageTypes::UpdateMethod<SourceInstance>::replace(std::move(sourceInstances));
    return update;
}

template <typename Record>
void BackingManager::saveInOthers(const Record& record, const Context& reporter)
{
    for (const std::shared_ptr<Wrapper>& wrapper : std::as_const(m_queueBackingWrappers)) {
        // The reporter is matched by context identity; every other listed backing saves the
        // record, including one detached while suspended.
        if (wrapper->context.get() != &reporter)
            wrapper->backing->save(record);
    }
}

void BackingManager::didReceive(const OlvaneCloud::Types::Places& places, const Context& reporter)
{
    // The update is posted before the other backings save, so the model's task is queued first.
    post(update(places));
    saveInOthers(places, reporter);
}

void BackingManager::didReceive(const OlvaneCloud::Types::UserInfo& userInfo, const Context& reporter)
{
    // Only the profile is set, and every entity kind keeps the default preserve method.
    AccountStorageTypes::Update update;
    update.userInfo = userInfo;
    post(std::move(update));
    saveInOthers(userInfo, reporter);
}

void BackingManager::didCreate(const OlvaneCloud::Types::Place& place)
{
    AccountStorageTypes::Update update;
    // A single insert: an existing place with the same identifier is replaced, and all other
    // places stay.
    update.places = AccountStorageTypes::UpdateMethod<Place>::patch({AccountStorageTypes::EntityPatch<Place>::insert(Place(place))});
    post(std::move(update));
}

void BackingManager::didCreate(const OlvaneCloud::Types::Room& room)
{
    AccountStorageTypes::Update update;
    update.rooms = AccountStorageTypes::UpdateMethod<Room>::patch({AccountStorageTypes::EntityPatch<Room>::insert(Room(room))});
    post(std::move(update));
}

} // namespace Storage
