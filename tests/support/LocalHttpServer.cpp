/*
 * A minimal HTTP/1.1 server. accept() wires each new socket to readFrom(), which keeps unparsed
 * bytes in a socket property across reads and cuts out each complete request using the header end
 * and Content-Length. answer() logs the request, takes the next queued answer or else asks the
 * handler, emits requestReceived, and calls send() either at once or after the answer's delay.
 * send() writes the head and then either the whole body, a cut-off part, or timed single-byte
 * drips. QPointer guards let late timers find that their socket has gone.
 */
#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace TestSupport {

namespace {

// Only supplies the reason text; any status not listed here is still sent with its number,
// followed by "Status".
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Bytes of the connection not yet parsed into a request.
const char* bufferProperty = "localHttpServerBuffer";

} // namespace

std::optional<QByteArray> LocalHttpServer::Request::header(const QByteArray& name) const
{
    // The first header whose name matches wins; later duplicates are ignored.
    for (const auto& [headerName, value] : headers) {
        if (sameName(headerName, name))
            return value;
    }
    return std::nullopt;
}

LocalHttpServer::Answer LocalHttpServer::Answer::withStatus(int status, QByteArray body)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

LocalHttpServer::LocalHttpServer(QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_secure(false)
{
    listen();
}

LocalHttpServer::LocalHttpServer(const TestIdentity& identity, QObject* parent)
    : QObject(parent), m_secure(true)
{
    auto* server = new QSslServer(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(identity.chain());
    configuration.setPrivateKey(identity.privateKey);
    // VerifyNone means the server neither asks clients for certificates nor verifies them.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    m_server = server;
    listen();
}

LocalHttpServer::~LocalHttpServer()
{
    // Sockets were parented to m_server in accept(), so findChildren finds all of them.
    // Disconnecting them from this first stops abort() from running this object's slots while it
    // is being destroyed.
    for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
        socket->abort();
    }
}

void LocalHttpServer::listen()
{
    // Both constructors pass through here, so every server starts out answering 200 "ok".
    m_handler = [](const Request&) { return Answer::withStatus(200, "ok"); };
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("test HTTP server cannot listen on 127.0.0.1");
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &LocalHttpServer::accept);
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl LocalHttpServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(m_secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url.resolved(QUrl(path));
}

void LocalHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LocalHttpServer::enqueue(Answer answer)
{
    m_queued.push_back(std::move(answer));
}

quint16 LocalHttpServer::unusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot find a free loopback port");
    const quint16 port = probe.serverPort();
    // The probe is closed before returning, so nothing is listening on the port that is handed
    // out.
    probe.close();
    return port;
}

void LocalHttpServer::accept()
{
    // Drains every pending connection, since a single signal can stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        // Parented to m_server so that the destructor can find the socket; deleteLater frees it
        // once it disconnects.
        socket->setParent(m_server);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Reads any bytes that arrived before the connections were made, which would otherwise
        // wait until more data triggers readyRead.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void LocalHttpServer::readFrom(QTcpSocket* socket)
{
    // Bytes left over from the previous read come first.
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        // Splitting on '\n' and then trimming each line also removes the '\r'.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        // "GET /a?b=1 HTTP/1.1" gives method "GET" and target "/a?b=1"; a missing part becomes
        // empty.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype index = 1; index < lines.size(); ++index) {
            const QByteArray line = lines[index].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines with no colon or with an empty name.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (sameName(name, "Content-Length"))
                contentLength = value.toLongLong();
        }
        const qsizetype bodyStart = headerEnd + 4;
        // For example, with headerEnd 30 and Content-Length 5, 39 bytes are needed; with fewer,
        // the buffer is kept to wait for the next read.
        if (buffer.size() < bodyStart + contentLength)
            break;
        request.body = buffer.mid(bodyStart, contentLength);
        // Any further request already in the buffer is handled on the next pass of the loop.
        buffer.remove(0, bodyStart + contentLength);
        answer(socket, request);
    }
    socket->setProperty(bufferProperty, buffer);
}

void LocalHttpServer::answer(QTcpSocket* socket, const Request& request)
{
    // The request is recorded even if its connection has closed by the time the answer goes out.
    m_requests.append(request);
    Answer answer;
    if (!m_queued.empty()) {
        answer = std::move(m_queued.front());
        m_queued.pop_front();
    } else {
        answer = m_handler(request);
    }
    // Emitted before the answer is written, so a listener sees the request recorded but possibly
    // no reply sent yet.
    Q_EMIT requestReceived();
    if (answer.delay.count() > 0) {
        // The QPointer lets send() detect a socket deleted during the delay, and tying the timer
        // to this means it cannot fire after the server is gone.
        QTimer::singleShot(answer.delay, this, [this, socket = QPointer<QTcpSocket>(socket),
                                                answer = std::move(answer)] { send(socket, answer); });
    } else {
        send(socket, std::move(answer));
    }
}

void LocalHttpServer::send(QPointer<QTcpSocket> socket, Answer answer)
{
    // An answer to a connection that is no longer open is silently dropped.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (answer.closeWithoutAnswer) {
        socket->disconnectFromHost();
        return;
    }
    // Status 404, for example, gives "HTTP/1.1 404 Not Found\r\n".
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
        + reasonPhrase(answer.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        hasLength = hasLength || sameName(name, "Content-Length");
    }
    // The length is added from the full body unless the answer sets one; with cutAfter, fewer
    // bytes follow than announced.
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (answer.cutAfter) {
        // A cutAfter beyond the body's size sends the whole body.
        socket->write(answer.body.left(*answer.cutAfter));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (answer.dripInterval.count() > 0) {
        drip(socket, answer.body, answer.dripInterval);
        return;
    }
    // The connection stays open for further requests.
    socket->write(answer.body);
}

void LocalHttpServer::drip(QPointer<QTcpSocket> socket, QByteArray rest, std::chrono::milliseconds interval)
{
    // Stops once the body is used up or the socket has gone; the connection is not closed
    // afterwards.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || rest.isEmpty())
        return;
    socket->write(rest.left(1));
    // Each step checks the socket again; a 5-byte body at 10 ms goes out over about 40 ms after
    // the first byte.
    QTimer::singleShot(interval, this, [this, socket, rest = rest.mid(1), interval] { drip(socket, rest, interval); });
}

} // namespace TestSupport
