#pragma once

// The transport decorator between a speaker session's socket and its JSON-RPC
// client: every outgoing message passes the send hook and every received message or
// receive failure the receive hook, each with the speaker's serial number. The
// close callback is the socket's own.

#include "JSON-RPC/DataMessageHandler.h"
#include "Session/Nodra/NodraSessionConfiguration.h"

#include <memory>

class CallbackDataMessageHandler final : public DataMessageHandler {
public:
    // Resolves the send hook now and installs the receive hook on the socket.
    CallbackDataMessageHandler(std::shared_ptr<DataMessageHandler> baseHandler,
                               NodraSessionConfiguration::SerialNumber nodraIdentifier,
                               NodraSessionConfiguration configuration);

    void send(QByteArray message, Core::Completion<void> completion) override;

    ReceiveCallback receiveCallback() const override { return m_receiveCallback; }
    // Stores the receiver and installs the receive hook anew around it.
    void setReceiveCallback(ReceiveCallback callback) override;

    ClosedCallback closedCallback() const override { return m_baseHandler->closedCallback(); }
    void setClosedCallback(ClosedCallback callback) override { m_baseHandler->setClosedCallback(std::move(callback)); }

    const std::shared_ptr<DataMessageHandler>& baseHandler() const { return m_baseHandler; }

private:
    void installReceiveCallback();

    std::shared_ptr<DataMessageHandler> m_baseHandler;
    NodraSessionConfiguration::SerialNumber m_nodraIdentifier;
    NodraSessionConfiguration m_configuration;
    NodraSessionConfiguration::Send m_sendHandler;
    ReceiveCallback m_receiveCallback;
};
