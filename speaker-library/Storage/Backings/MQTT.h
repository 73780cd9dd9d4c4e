#pragma once

#include "Core/Subscription.h"
#include "Storage/StorageBacking.h"

#include <memory>
#include <mutex>

class MQTTSession;

namespace Storage::Backings {

// Keeps the model current after the first cloud fetch: every "PLACE_CHANGED"
// notification carries the account's whole place tree, which is reported as it
// comes, on the notification thread. Notifications that arrive while no context is
// present, or that do not decode, are dropped. It saves nothing.
//
// The subscription lasts as long as the backing; the backing holds no reference to
// the session itself.
class MQTT : public StorageBacking, public std::enable_shared_from_this<MQTT> {
public:
    // Subscribes at once.
    static std::shared_ptr<MQTT> create(const std::shared_ptr<MQTTSession>& mqttSession);
    MQTT(const MQTT&) = delete;
    MQTT& operator=(const MQTT&) = delete;

    std::shared_ptr<StorageBackingContext> context() const override;
    // Only stores the context: nothing is fetched or replayed.
    void setContext(std::shared_ptr<StorageBackingContext> context) override;

    void save(const OlvaneCloud::Types::Places& places) override;
    void save(const OlvaneCloud::Types::UserInfo& userInfo) override;

private:
    MQTT() = default;

    mutable std::mutex m_contextMutex;
    std::shared_ptr<StorageBackingContext> m_context;
    Core::Subscription m_mqttSubscription;
};

} // namespace Storage::Backings
