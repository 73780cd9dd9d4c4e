#pragma once

#include "Session/MQTT/MQTTClient.h"

#include <memory>

struct mosquitto;

// MQTTClient over libmosquitto: TLS with peer and host-name verification, MQTT 5,
// one network thread of its own that ends with the connection (the session, not
// the library, decides about reconnecting).
class MosquittoClient final : public MQTTClient, public std::enable_shared_from_this<MosquittoClient> {
public:
    static std::shared_ptr<MosquittoClient> make(const Configuration& configuration);
    ~MosquittoClient() override;

    void connect(Completion completion) override;
    void subscribe(const QString& topicFilter, int qos, Completion completion) override;
    void addPublishListener(const QString& name, PublishListener listener) override;
    void addCloseListener(const QString& name, CloseListener listener) override;
    void disconnect(Completion completion) override;
    void shutdown() override;

private:
    struct Private;
    explicit MosquittoClient(const Configuration& configuration);
    std::unique_ptr<Private> d;
};
