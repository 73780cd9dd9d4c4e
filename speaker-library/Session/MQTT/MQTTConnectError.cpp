#include "Session/MQTT/MQTTConnectError.h"

#include <mosquitto.h>

MQTTConnectError::MQTTConnectError(int reasonCode) : m_reasonCode(reasonCode) {}

bool MQTTConnectError::isAuthenticationFailure() const
{
    // MQTT 5: 134 bad user name or password, 135 not authorised; MQTT 3 answers 4 and 5.
    return m_reasonCode == 134 || m_reasonCode == 135 || m_reasonCode == 4 || m_reasonCode == 5;
}

QString MQTTConnectError::description() const
{
    return QStringLiteral("MQTTConnectError(reasonCode: %1, \"%2\")")
        .arg(m_reasonCode)
        .arg(QString::fromUtf8(mosquitto_reason_string(m_reasonCode)));
}
