/*
 * Subscribes a backing to the session's place-change messages when it is created. Each place tree
 * that arrives goes to whichever context is set at that moment. Saves do nothing.
 */
#include "Storage/Backings/MQTT.h"

#include "Session/MQTT/MQTTSession.h"

namespace Storage::Backings {

std::shared_ptr<MQTT> MQTT::create(const std::shared_ptr<MQTTSession>& mqttSession)
{
    // Uses new rather than std::make_shared because the constructor is private.
    std::shared_ptr<MQTT> backing(new MQTT());
    // The sink holds only a weak reference, so the subscription stored in the backing does not
    // keep the backing alive. A message that arrives after the backing is gone is ignored.
    std::weak_ptr<MQTT> weak = backing;
    backing->m_mqttSubscription =
        mqttSession->publisher<OlvaneCloud::Types::Places>(MQTTSession::MessageType::placeChanged)
            .sink([weak](const OlvaneCloud::Types::Places& places) {
                const std::shared_ptr<MQTT> self = weak.lock();
                if (!self)
                    return;
                if (const auto context = self->context())
                    context->didReceive(places);
            });
    return backing;
}

std::shared_ptr<StorageBackingContext> MQTT::context() const
{
    std::lock_guard lock(m_contextMutex);
    return m_context;
}

void MQTT::setContext(std::shared_ptr<StorageBackingContext> context)
{
    std::lock_guard lock(m_contextMutex);
    m_context = std::move(context);
}

void MQTT::save(const OlvaneCloud::Types::Places&) {}

void MQTT::save(const OlvaneCloud::Types::UserInfo&) {}

} // namespace Storage::Backings
