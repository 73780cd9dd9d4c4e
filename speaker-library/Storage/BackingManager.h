#pragma once

#include "OlvaneCloud/Types/Place.h"
#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/Room.h"
#include "OlvaneCloud/Types/UserInfo.h"
#include "Storage/AccountStorage/Update.h"
#include "Storage/BackingManagerDelegate.h"
#include "Storage/StorageBacking.h"

#include <QList>

#include <functional>
#include <memory>
#include <mutex>

namespace Core {
class SerialQueue;
}

namespace Storage {

// Connects one account model to its backings. Each backing reports through a
// context of its own; on the manager's serial queue ("BackingManager") a report
// becomes a model update, which goes to the delegate on the main thread, and a
// whole place tree or profile is handed to every other backing to save. Reports
// are handled whatever the manager's state, while the manager exists.
class BackingManager : public std::enable_shared_from_this<BackingManager> {
public:
    // Attaches every backing, in order, on the calling thread.
    static std::shared_ptr<BackingManager> create(const QList<std::shared_ptr<StorageBacking>>& backings);
    ~BackingManager();
    BackingManager(const BackingManager&) = delete;
    BackingManager& operator=(const BackingManager&) = delete;

    // The account model, held weakly: updates for a model that is gone are dropped.
    std::shared_ptr<BackingManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<BackingManagerDelegate> delegate);

    // The following return at once; their work runs on the queue.
    // Lists the backing and attaches it, unless the manager is suspended.
    void add(std::shared_ptr<StorageBacking> backing);
    // Detaches and forgets every backing; the manager takes new ones afterwards.
    void removeAllBackings();
    // Detaches every backing, once.
    void suspend();
    // Attaches every backing again, with its own context, after a suspend.
    void resume();

    // Hands the update to the delegate on the main thread, after those posted before.
    void post(Storage::AccountStorageTypes::Update update);

    // The model update of a whole place tree: every kind replaced; where entities
    // share an identifier, the first in tree order wins.
    static Storage::AccountStorageTypes::Update update(const OlvaneCloud::Types::Places& places);

    // Blocks until the work queued so far has run (tests, orderly shutdown). Not
    // from the queue itself.
    void waitUntilIdle() const;

private:
    class Context;
    struct Wrapper;

    BackingManager();

    // Run on the queue.
    void didReceive(const OlvaneCloud::Types::Places& places, const Context& reporter);
    void didCreate(const OlvaneCloud::Types::Place& place);
    void didCreate(const OlvaneCloud::Types::Room& room);
    void didReceive(const OlvaneCloud::Types::UserInfo& userInfo, const Context& reporter);
    template <typename Record>
    void saveInOthers(const Record& record, const Context& reporter);

    std::shared_ptr<Wrapper> makeWrapper(std::shared_ptr<StorageBacking> backing);
    // Runs the work on the queue with the manager held.
    void onQueue(std::function<void(BackingManager&)> work);

    mutable std::mutex m_delegateMutex;
    std::weak_ptr<BackingManagerDelegate> m_delegate;
    std::unique_ptr<Core::SerialQueue> m_queue;
    QList<std::shared_ptr<Wrapper>> m_queueBackingWrappers; // on the queue only, after create()
    bool m_queueIsSuspended = false;                         // on the queue only
};

} // namespace Storage
