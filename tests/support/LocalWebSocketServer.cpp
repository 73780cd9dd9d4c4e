/*
 * Runs a QWebSocketServer on loopback. accept() takes each client whose handshake is done, parents
 * it to this object, stores it as a QPointer, and sends both kinds of message through one lambda
 * that records, calls the handler and emits a signal. On disconnect, the client's close code is
 * recorded and the client is removed and deleted. The broadcast, close and drop calls all go
 * through clients(), so they only touch sockets that are still alive and connected.
 */
#include "LocalWebSocketServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <stdexcept>

namespace TestSupport {

LocalWebSocketServer::LocalWebSocketServer(const TestIdentity& identity, QObject* parent)
    : LocalWebSocketServer(identity, 0, parent)
{
}

LocalWebSocketServer::LocalWebSocketServer(const TestIdentity& identity, quint16 port, QObject* parent)
    : QObject(parent),
      m_server(new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::SecureMode, this)),
      m_handler(echo())
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(identity.chain());
    configuration.setPrivateKey(identity.privateKey);
    // Clients are neither asked for certificates nor verified.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(configuration);
    listen(port);
}

LocalWebSocketServer::LocalWebSocketServer(QObject* parent)
    : QObject(parent),
      m_server(new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode, this)),
      m_handler(echo())
{
    listen();
}

LocalWebSocketServer::~LocalWebSocketServer()
{
    // Disconnecting first keeps abort() from running the disconnected lambda, which edits
    // m_clients, while this loop walks the list during destruction.
    for (const auto& client : std::as_const(m_clients)) {
        if (client) {
            client->disconnect(this);
            client->abort();
        }
    }
}

void LocalWebSocketServer::listen(quint16 port)
{
    // Port 0 gives an ephemeral port; a given port that is already in use makes listen() fail,
    // which throws here.
    if (!m_server->listen(QHostAddress::LocalHost, port))
        throw std::runtime_error("test WebSocket server cannot listen on 127.0.0.1");
    // Accepted connections inherit it: without it, TLS 1.3 session tickets sent
    // ahead of the handshake answer hold that answer back by the client's delayed
    // acknowledgement (some 40 ms per connection).
    const int noDelay = 1;
    setsockopt(int(m_server->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    connect(m_server, &QWebSocketServer::newConnection, this, &LocalWebSocketServer::accept);
}

QUrl LocalWebSocketServer::url() const
{
    QUrl url;
    // The scheme follows the server's mode; the URL has no path.
    url.setScheme(m_server->secureMode() == QWebSocketServer::SecureMode ? QStringLiteral("wss")
                                                                         : QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

quint16 LocalWebSocketServer::port() const
{
    return m_server->serverPort();
}

LocalWebSocketServer::MessageHandler LocalWebSocketServer::echo()
{
    return [](QWebSocket& client, const Message& message) {
        if (message.isText)
            client.sendTextMessage(QString::fromUtf8(message.data));
        else
            client.sendBinaryMessage(message.data);
    };
}

void LocalWebSocketServer::setMessageHandler(MessageHandler handler)
{
    m_handler = std::move(handler);
}

QList<QWebSocket*> LocalWebSocketServer::clients() const
{
    QList<QWebSocket*> open;
    for (const auto& client : m_clients) {
        // A QPointer becomes null once its client is deleted, and the state check also leaves out
        // clients that are closing.
        if (client && client->state() == QAbstractSocket::ConnectedState)
            open.append(client);
    }
    return open;
}

void LocalWebSocketServer::accept()
{
    while (QWebSocket* client = m_server->nextPendingConnection()) {
        // Parented to this, so any clients still present are deleted along with the server.
        client->setParent(this);
        m_clients.append(client);
        ++m_connectionCount;
        const auto receive = [this, client](QByteArray data, bool isText) {
            m_received.append(Message { data, isText });
            // A handler cleared through setMessageHandler leaves only recording and the signal.
            if (m_handler)
                m_handler(*client, m_received.last());
            Q_EMIT messageReceived();
        };
        connect(client, &QWebSocket::binaryMessageReceived, this,
                [receive](const QByteArray& data) { receive(data, false); });
        connect(client, &QWebSocket::textMessageReceived, this,
                [receive](const QString& text) { receive(text.toUtf8(), true); });
        connect(client, &QWebSocket::disconnected, this, [this, client] {
            // Codes are appended in the order connections end; a connection cut without a close
            // frame contributes the abnormal-disconnection code.
            m_closeCodes.append(client->closeCode());
            // Removed before deleteLater, so clients() stops returning this client straight away.
            m_clients.removeAll(client);
            client->deleteLater();
            Q_EMIT clientDisconnected();
        });
        Q_EMIT clientConnected();
    }
}

void LocalWebSocketServer::sendBinaryToAll(const QByteArray& message)
{
    // Iterates a fresh list from clients(), so a client removed from m_clients during the loop
    // does not disturb the iteration.
    for (QWebSocket* client : clients())
        client->sendBinaryMessage(message);
}

void LocalWebSocketServer::sendTextToAll(const QString& message)
{
    for (QWebSocket* client : clients())
        client->sendTextMessage(message);
}

void LocalWebSocketServer::closeAll(QWebSocketProtocol::CloseCode code)
{
    // Sends a close frame; the code is recorded later, when the disconnected signal arrives.
    for (QWebSocket* client : clients())
        client->close(code);
}

void LocalWebSocketServer::dropAll()
{
    // No close frame is sent, so the peer just sees the connection vanish.
    for (QWebSocket* client : clients())
        client->abort();
}

} // namespace TestSupport
