/*
 * Wraps a base DataMessageHandler so that outgoing messages pass through the configuration's send
 * hook and incoming results through its receive hook, each tagged with the speaker's serial
 * number. The send hook is fixed once at construction. The receive hook is rebuilt on every
 * setReceiveCallback, because the fallback hook holds a copy of the receiver.
 */
#include "Session/Nodra/CallbackDataMessageHandler.h"

CallbackDataMessageHandler::CallbackDataMessageHandler(std::shared_ptr<DataMessageHandler> baseHandler,
                                                       NodraSessionConfiguration::SerialNumber nodraIdentifier,
                                                       NodraSessionConfiguration configuration)
    : m_baseHandler(std::move(baseHandler)), m_nodraIdentifier(std::move(nodraIdentifier)),
      m_configuration(std::move(configuration))
{
    // The fallback send ignores the serial number and forwards to the base handler. It captures
    // the shared pointer rather than this, so it does not depend on this wrapper staying alive.
    m_sendHandler = m_configuration.send.resolve([base = m_baseHandler]() -> NodraSessionConfiguration::Send {
        return [base](NodraSessionConfiguration::SerialNumber, QByteArray message, Core::Completion<void> completion) {
            base->send(std::move(message), std::move(completion));
        };
    });
    // Installing the hook at construction routes results that arrive before any receiver is set
    // through the receive hook too.
    installReceiveCallback();
}

void CallbackDataMessageHandler::send(QByteArray message, Core::Completion<void> completion)
{
    m_sendHandler(m_nodraIdentifier, std::move(message), std::move(completion));
}

void CallbackDataMessageHandler::setReceiveCallback(ReceiveCallback callback)
{
    m_receiveCallback = std::move(callback);
    installReceiveCallback();
}

void CallbackDataMessageHandler::installReceiveCallback()
{
    const NodraSessionConfiguration::ReceiveCallback hook =
        m_configuration.receiveCallback.resolve([receiver = m_receiveCallback]() -> NodraSessionConfiguration::ReceiveCallback {
            return [receiver](NodraSessionConfiguration::SerialNumber, Core::Result<QByteArray> result) {
                // Before any setReceiveCallback the receiver is empty, and the fallback drops the
                // result.
                if (receiver)
                    receiver(std::move(result));
            };
        });
    // The hook and serial number are captured by value, so the base handler's callback never
    // refers back to this wrapper.
    m_baseHandler->setReceiveCallback([hook, serialNumber = m_nodraIdentifier](Core::Result<QByteArray> result) {
        hook(serialNumber, std::move(result));
    });
}
