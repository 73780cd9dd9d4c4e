#pragma once

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, plain or TLS with a test
// identity, for tests that need a real peer. Answers are scripted: queued answers
// are used first, in order, then the handler (200 "ok" by default). An answer can be
// late (time-outs), cut off mid-body, or a connection closed without any answer.

#include "TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace TestSupport {

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        HeaderList headers;
        QByteArray body;

        // Case-insensitive lookup of the first header of that name.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    struct Answer {
        int status = 200;
        HeaderList headers;
        QByteArray body;
        // Waits this long before the status line goes out.
        std::chrono::milliseconds delay{0};
        // Announces the whole body but sends only this many bytes, then closes.
        std::optional<qsizetype> cutAfter;
        // Sends the body one byte at a time, this far apart (a peer that drips).
        std::chrono::milliseconds dripInterval{0};
        // Closes the connection as soon as the request has arrived.
        bool closeWithoutAnswer = false;

        static Answer withStatus(int status, QByteArray body = {});
    };
    using Handler = std::function<Answer(const Request&)>;

    // A plain ("http") server.
    explicit LocalHttpServer(QObject* parent = nullptr);
    // A secure ("https") server presenting the identity's chain.
    explicit LocalHttpServer(const TestIdentity& identity, QObject* parent = nullptr);
    ~LocalHttpServer() override;

    quint16 port() const;
    // http(s)://127.0.0.1:<port> followed by the path.
    QUrl url(const QString& path = QStringLiteral("/")) const;

    void setHandler(Handler handler);
    void enqueue(Answer answer);

    const QList<Request>& requests() const { return m_requests; }
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    // Connections accepted so far.
    int connectionCount() const { return m_connectionCount; }

    // A loopback port with nobody listening on it: connecting there is refused.
    static quint16 unusedPort();

Q_SIGNALS:
    void requestReceived();

private:
    void listen();
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void send(QPointer<QTcpSocket> socket, Answer answer);
    void drip(QPointer<QTcpSocket> socket, QByteArray rest, std::chrono::milliseconds interval);

    QTcpServer* m_server;
    bool m_secure;
    Handler m_handler;
    std::deque<Answer> m_queued;
    QList<Request> m_requests;
    int m_connectionCount = 0;
};

} // namespace TestSupport
