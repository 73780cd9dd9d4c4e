#pragma once

// An in-process MQTT 5 publisher on a MosquittoBroker fixture, under the fixture's
// publisher account over TLS: for benchmarks that time a message from the publish
// call on, which the mosquitto_pub process of MosquittoBroker::publish() would
// swamp with its start-up.

#include <QByteArray>
#include <QString>

struct mosquitto;

namespace TestSupport {

class MosquittoBroker;

class BrokerPublisher {
public:
    explicit BrokerPublisher(const MosquittoBroker& broker);
    ~BrokerPublisher();
    BrokerPublisher(const BrokerPublisher&) = delete;
    BrokerPublisher& operator=(const BrokerPublisher&) = delete;

    // Connects and starts the client's network thread; false when it cannot.
    bool connect();
    // Hands the message to the network thread (QoS 1) and returns at once.
    bool publish(const QString& topic, const QByteArray& payload);

private:
    const MosquittoBroker& m_broker;
    mosquitto* m_client = nullptr;
    bool m_running = false;
};

} // namespace TestSupport
