#pragma once

// A WebSocket server on 127.0.0.1 with an ephemeral port, TLS with a test identity
// (or plain), for tests that need a real peer: it records what clients send, answers
// through a replaceable handler (echo by default) and can close or drop clients.

#include "TestCertificates.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebSocketProtocol>

#include <functional>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace TestSupport {

class LocalWebSocketServer : public QObject {
    Q_OBJECT
public:
    struct Message {
        QByteArray data;
        bool isText = false;
    };
    // Called for every message a client sends, after it is recorded.
    using MessageHandler = std::function<void(QWebSocket& client, const Message& message)>;

    // A secure ("wss") server presenting the identity's chain.
    explicit LocalWebSocketServer(const TestIdentity& identity, QObject* parent = nullptr);
    // The same on a given port (0: an ephemeral one), for a server that comes back
    // where it was; throws when the port cannot be had.
    LocalWebSocketServer(const TestIdentity& identity, quint16 port, QObject* parent = nullptr);
    // A plain ("ws") server.
    explicit LocalWebSocketServer(QObject* parent = nullptr);
    ~LocalWebSocketServer() override;

    QUrl url() const;
    quint16 port() const;

    // Sends every message back as it came (binary as binary, text as text).
    static MessageHandler echo();
    void setMessageHandler(MessageHandler handler);

    const QList<Message>& receivedMessages() const { return m_received; }
    // Clients whose connection is open.
    QList<QWebSocket*> clients() const;
    // Connections accepted so far (WebSocket handshake done).
    int connectionCount() const { return m_connectionCount; }
    // The close code of each connection that ended, in the order they ended (a
    // connection dropped without a close frame gives CloseCodeAbnormalDisconnection).
    const QList<QWebSocketProtocol::CloseCode>& closeCodes() const { return m_closeCodes; }

    void sendBinaryToAll(const QByteArray& message);
    void sendTextToAll(const QString& message);
    // Closes every open connection with a close frame.
    void closeAll(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
    // Cuts every open connection without a close frame, as a peer that vanishes.
    void dropAll();

Q_SIGNALS:
    void messageReceived();
    void clientConnected();
    void clientDisconnected();

private:
    void listen(quint16 port = 0);
    void accept();

    QWebSocketServer* m_server;
    QList<QPointer<QWebSocket>> m_clients;
    QList<Message> m_received;
    QList<QWebSocketProtocol::CloseCode> m_closeCodes;
    int m_connectionCount = 0;
    MessageHandler m_handler;
};

} // namespace TestSupport
