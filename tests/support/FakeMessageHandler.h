#pragma once

// A message transport without a network, for tests of what runs above one: it
// records what is sent, can answer sends with a failure, and lets the test deliver
// messages and receive failures as a real transport would. A test can act as the
// peer through onSend.

#include "JSON-RPC/DataMessageHandler.h"
#include "JSON/Coding.h"

#include <QList>

#include <functional>

namespace TestSupport {

class FakeMessageHandler final : public DataMessageHandler {
public:
    // Completions are reported on a later turn of the event loop, never inside send.
    void send(QByteArray message, Core::Completion<void> completion) override;

    ReceiveCallback receiveCallback() const override { return m_receiveCallback; }
    void setReceiveCallback(ReceiveCallback callback) override { m_receiveCallback = std::move(callback); }
    ClosedCallback closedCallback() const override { return m_closedCallback; }
    void setClosedCallback(ClosedCallback callback) override { m_closedCallback = std::move(callback); }

    // Hands a message to the receive callback, if one is set (dropped otherwise).
    void deliver(const QByteArray& message);
    void deliver(const JSON::Value& message);
    void failReceive(std::exception_ptr error);

    // Every message given to send, in order, also the failed ones.
    QList<QByteArray> sent;
    // When set, sends fail with this error.
    std::exception_ptr sendFailure;
    // Called with every message given to send, after it is recorded.
    std::function<void(const QByteArray&)> onSend;

    JSON::Value sentJSON(qsizetype index) const { return JSON::parse(sent.at(index)); }
    QString sentId(qsizetype index) const;

    // {"jsonrpc": "2.0", "id": id, "result": result}
    static JSON::Value answer(const QString& id, const JSON::Value& result);
    // {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}
    static JSON::Value errorAnswer(const QString& id, qint64 code, const QString& message);

private:
    ReceiveCallback m_receiveCallback;
    ClosedCallback m_closedCallback;
};

} // namespace TestSupport
