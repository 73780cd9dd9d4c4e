#pragma once

// A transport of whole byte messages (a WebSocket, or a fake in tests) under a
// JSON-RPC client. Held by shared pointer: the client keeps its transport alive.

#include "Core/Result.h"

#include <QByteArray>

#include <exception>
#include <functional>

class DataMessageHandler {
public:
    // Every received message (success with its bytes) and every receive failure.
    using ReceiveCallback = std::function<void(Core::Result<QByteArray>)>;
    // The end of the connection, with its error if it failed.
    using ClosedCallback = std::function<void(std::exception_ptr)>;

    virtual ~DataMessageHandler() = default;

    // Sends one message; the completion is called once with the outcome.
    virtual void send(QByteArray message, Core::Completion<void> completion) = 0;

    // While empty, received messages are dropped.
    virtual ReceiveCallback receiveCallback() const = 0;
    virtual void setReceiveCallback(ReceiveCallback callback) = 0;

    virtual ClosedCallback closedCallback() const = 0;
    virtual void setClosedCallback(ClosedCallback callback) = 0;
};
