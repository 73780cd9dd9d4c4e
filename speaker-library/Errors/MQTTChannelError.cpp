/*
 * Builds MQTTChannelError values and answers the AttributedError questions for them. Only the
 * connect time-out case is transient. description gives the case name, the time-out for that case
 * and any message, all after a "MQTTChannelError." prefix.
 */
#include "Errors/MQTTChannelError.h"

MQTTChannelError::MQTTChannelError(Case errorCase, QString message)
    : m_case(errorCase), m_message(std::move(message))
{
}

// The only path that sets m_timeout; every other case keeps 0 ms.
MQTTChannelError MQTTChannelError::connectTimeout(std::chrono::milliseconds timeout)
{
    MQTTChannelError error(Case::connectTimeout);
    error.m_timeout = timeout;
    return error;
}

ErrorAttributes MQTTChannelError::attributes() const
{
    return m_case == Case::connectTimeout ? ErrorAttributes::transient() : ErrorAttributes();
}

QString MQTTChannelError::description() const
{
    QString text;
    // The switch has no default, so an added Case that is not listed here leaves text empty.
    switch (m_case) {
    case Case::connectTimeout:
        text = QStringLiteral("connectTimeout(%1 ms)").arg(m_timeout.count());
        break;
    case Case::connectionRefused:
        text = QStringLiteral("connectionRefused");
        break;
    case Case::alreadyClosed:
        text = QStringLiteral("alreadyClosed");
        break;
    case Case::ioOnClosedChannel:
        text = QStringLiteral("ioOnClosedChannel");
        break;
    case Case::eof:
        text = QStringLiteral("eof");
        break;
    case Case::other:
        text = QStringLiteral("other");
        break;
    }
    if (!m_message.isEmpty())
        text += QLatin1String(": ") + m_message;
    // Example: connectTimeout with 5000 ms and the message x gives
    // "MQTTChannelError.connectTimeout(5000 ms): x".
    return QStringLiteral("MQTTChannelError.") + text;
}
