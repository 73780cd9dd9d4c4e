/*
 * Wraps one libmosquitto client. The constructor sets MQTT 5, the fixture's publisher account and
 * TLS checked against the fixture's CA file. connect() opens the link and starts the library's
 * network thread, and publish() queues messages for that thread. m_running records whether the
 * thread started, so the destructor disconnects and stops it only in that case, then destroys the
 * client.
 */
#include "BrokerPublisher.h"

#include "MosquittoBroker.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

namespace TestSupport {

BrokerPublisher::BrokerPublisher(const MosquittoBroker& broker) : m_broker(broker)
{
    mosquitto_lib_init();
    m_client = mosquitto_new("fixture-publisher-client", true, nullptr);
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_username_pw_set(m_client, MosquittoBroker::publisherUser().toUtf8().constData(),
                              broker.publisherPassword().toUtf8().constData());
    mosquitto_tls_set(m_client, broker.caFile().toUtf8().constData(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(m_client, SSL_VERIFY_PEER, "tlsv1.2", nullptr);
}

BrokerPublisher::~BrokerPublisher()
{
    if (m_running) {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
    }
    mosquitto_destroy(m_client);
}

bool BrokerPublisher::connect()
{
    if (mosquitto_connect(m_client, m_broker.host().toUtf8().constData(), m_broker.port(), 60) != MOSQ_ERR_SUCCESS)
        return false;
    // publish() only queues work for this thread, so a thread that fails to start makes connect()
    // fail as well.
    m_running = mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
    return m_running;
}

bool BrokerPublisher::publish(const QString& topic, const QByteArray& payload)
{
    return mosquitto_publish_v5(m_client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                                payload.constData(), 1, false, nullptr)
        == MOSQ_ERR_SUCCESS;
}

} // namespace TestSupport
