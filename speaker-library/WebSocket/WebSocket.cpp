/*
 * Drives one QWebSocket on the main thread and turns its signals into the callbacks, completions
 * and connected state the class declares. Opening runs from the constructor through the socket's
 * signals to opened(), which flushes sends held while connecting. Every ending runs through
 * connectionEnded(), which posts finish() so that the socket's error is recorded first. With a
 * challenge handler, TLS errors pause the handshake in challenged(), and answerChallenge() either
 * ignores them and resumes or aborts with a recorded failure. m_alive guards posted work against a
 * destroyed object, and m_resumeQueued defers close and abort until a queued resume has run.
 */
#include "WebSocket/WebSocket.h"

#include "Core/MainThread.h"
#include "Errors/URLError.h"

#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>

#include <atomic>

namespace {

// Failures travel as exception_ptr wrapping a URLError, the form every completion and callback
// here carries.
std::exception_ptr urlError(int code, const QString& message, const QUrl& url)
{
    return std::make_exception_ptr(URLError(code, message, url));
}

// didOpen picks the fallback for unlisted errors: before opening cannotConnectToHost, after it
// networkConnectionLost. For example, ProxyConnectionRefusedError on an open connection gives
// networkConnectionLost.
int urlErrorCode(QAbstractSocket::SocketError error, bool didOpen)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return URLError::cannotConnectToHost;
    case QAbstractSocket::HostNotFoundError:
        return URLError::cannotFindHost;
    case QAbstractSocket::SocketTimeoutError:
        return URLError::timedOut;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::NetworkError:
        return URLError::networkConnectionLost;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return URLError::secureConnectionFailed;
    default:
        return didOpen ? URLError::networkConnectionLost : URLError::cannotConnectToHost;
    }
}

// Completions always run on a later main-thread turn, never inside their caller, and an empty
// completion is skipped; a null failure means success.
void complete(Core::Completion<void> completion, std::exception_ptr failure)
{
    Core::MainThread::post([completion = std::move(completion), failure] {
        if (!completion)
            return;
        if (failure)
            completion(Core::Result<void>::failure(failure));
        else
            completion(Core::Result<void>::success());
    });
}

} // namespace

WebSocket::WebSocket(const QNetworkRequest& request, ChallengeHandler challengeHandler,
                     qint64 maximumMessageSize)
    : m_socket(new QWebSocket), m_request(request), m_challengeHandler(std::move(challengeHandler))
{
    // Signal handling and every posted lambda assume that this object and its socket belong to the
    // main thread.
    Q_ASSERT(Core::MainThread::isCurrent());
    // Qt's own bound is 2 GiB. Above ours the socket closes with "too much data".
    m_socket->setMaxAllowedIncomingMessageSize(quint64(maximumMessageSize));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(maximumMessageSize));
    if (m_challengeHandler) {
        // No trusted roots at all, so that every handshake stops for the handler,
        // which then decides while the handshake waits. The peer is verified whatever
        // the process-wide default says: without it no handshake would stop at all.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({});
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket->setSslConfiguration(configuration);
        // PauseOnSslErrors holds the handshake at sslErrors until resume(), so challenged() can
        // hand the decision to the handler and wait for its answer.
        m_socket->setPauseMode(QAbstractSocket::PauseOnSslErrors);
    }

    QObject::connect(m_socket, &QWebSocket::connected, m_socket, [this] { opened(); });
    // Both this signal and the switch to UnconnectedState call connectionEnded(); its m_ending
    // guard makes whichever arrives second a no-op.
    QObject::connect(m_socket, &QWebSocket::disconnected, m_socket, [this] { connectionEnded(); });
    QObject::connect(m_socket, &QWebSocket::stateChanged, m_socket,
                     [this](QAbstractSocket::SocketState state) {
                         if (state == QAbstractSocket::UnconnectedState)
                             connectionEnded();
                     });
    // Only the first cause is kept, so a time-out or a refused certificate recorded before its
    // abort stays the reported failure rather than the error that the abort raises.
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), m_socket,
                     [this](QAbstractSocket::SocketError error) {
                         if (!m_failure)
                             m_failure = urlError(urlErrorCode(error, m_didOpen),
                                                  m_socket->errorString(), m_request.url());
                     });
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket,
                     [this](const QByteArray& message) { received(message); });
    // Text arrives as its UTF-8 bytes, so the receiver sees one kind of message.
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket,
                     [this](const QString& message) { received(message.toUtf8()); });
    QObject::connect(m_socket, &QWebSocket::sslErrors, m_socket,
                     [this](const QList<QSslError>& errors) { challenged(errors); });

    // QWebSocket ignores the request's time-out: a handshake (TCP, TLS with its trust
    // decision, upgrade) still running after it is cut off.
    if (const int timeout = m_request.transferTimeout(); timeout > 0) {
        // The timer is parented to the socket and dies with it; the abort waits behind any queued
        // resume, which would otherwise go on with freed TLS state.
        QTimer::singleShot(timeout, m_socket, [this] {
            afterQueuedResume([this] {
                // A handshake that already opened or ended is left alone when the timer fires.
                if (m_didOpen || m_ending)
                    return;
                if (!m_failure)
                    m_failure = urlError(URLError::timedOut, QStringLiteral("The request timed out."),
                                         m_request.url());
                m_socket->abort();
            });
        });
    }
    // Opening comes last, after every signal is connected, so that no signal of this connection is
    // missed.
    m_socket->open(m_request);
}

WebSocket::~WebSocket()
{
    // Expiring m_alive first stops every posted lambda and every late handler answer from touching
    // this object.
    m_alive.reset();
    // With the signals cut, the abort below can no longer reach connectionEnded() while this
    // object is being destroyed.
    m_socket->disconnect();
    if (m_resumeQueued) {
        // Queued behind the resume; the deferred deletion comes after both.
        QMetaObject::invokeMethod(m_socket, &QWebSocket::abort, Qt::QueuedConnection);
    } else {
        m_socket->abort();
    }
    // Deletion is deferred because a queued resume or abort may still wait in the socket's event
    // queue.
    m_socket->deleteLater();
    // Only sends that were never flushed remain here, since opened() and finish() both empty the
    // list; they fail with cancelled.
    for (PendingSend& pending : m_pendingSends)
        complete(std::move(pending.completion),
                 urlError(URLError::cancelled, QStringLiteral("The connection was discarded."),
                          m_request.url()));
}

void WebSocket::setReceiveCallback(ReceiveCallback callback)
{
    m_receiveCallback = std::move(callback);
}

void WebSocket::setClosedCallback(ClosedCallback callback)
{
    m_closedCallback = std::move(callback);
}

void WebSocket::setOpenedCallback(std::function<void()> callback)
{
    m_openedCallback = std::move(callback);
}

void WebSocket::send(QByteArray message, Core::Completion<void> completion)
{
    // From another thread the call is replayed on the main thread; if the object died in between,
    // the completion gets cancelled instead, with no URL.
    if (!Core::MainThread::isCurrent()) {
        Core::MainThread::post([alive = std::weak_ptr<bool>(m_alive), this,
                                message = std::move(message),
                                completion = std::move(completion)]() mutable {
            if (alive.expired())
                complete(std::move(completion),
                         urlError(URLError::cancelled,
                                  QStringLiteral("The connection was discarded."), {}));
            else
                send(std::move(message), std::move(completion));
        });
        return;
    }
    // While finish() is still pending, m_endError is unset, so endError() computes the error from
    // what is known at that moment.
    if (m_didClose || m_ending) {
        complete(std::move(completion), m_endError ? m_endError : endError());
        return;
    }
    // Before opening, messages wait in call order, and opened() sends them.
    if (!m_didOpen) {
        m_pendingSends.append({ std::move(message), std::move(completion) });
        return;
    }
    sendNow(std::move(message), std::move(completion));
}

void WebSocket::sendNow(QByteArray message, Core::Completion<void> completion)
{
    const qint64 written = m_socket->sendBinaryMessage(message);
    // Success means the socket took the whole message; delivery to the peer is not confirmed.
    if (written == message.size())
        complete(std::move(completion), nullptr);
    else
        complete(std::move(completion),
                 urlError(URLError::networkConnectionLost,
                          QStringLiteral("The message could not be sent."), m_request.url()));
}

void WebSocket::close()
{
    Q_ASSERT(Core::MainThread::isCurrent());
    if (m_didClose)
        return;
    // The flag makes endError() report cancelled instead of a peer close.
    m_closeRequested = true;
    // The actual ending arrives later through the socket's signals, never inside this call.
    afterQueuedResume([this] { m_socket->close(QWebSocketProtocol::CloseCodeNormal); });
}

void WebSocket::resumeHandshake()
{
    // QSslSocket::resume() only queues the resumption on the socket.
    m_socket->resume();
    // The flag stays set until the lambda queued behind the resume runs, which happens only after
    // the resume because the socket's queue runs in order.
    m_resumeQueued = true;
    QMetaObject::invokeMethod(
        m_socket,
        [alive = std::weak_ptr<bool>(m_alive), this] {
            if (!alive.expired())
                m_resumeQueued = false;
        },
        Qt::QueuedConnection);
}

void WebSocket::afterQueuedResume(std::function<void()> work)
{
    // Work runs at once, or, while a resume is queued, is queued behind it and dropped if this
    // object is gone by then.
    if (!m_resumeQueued) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        m_socket,
        [alive = std::weak_ptr<bool>(m_alive), work = std::move(work)] {
            if (!alive.expired())
                work();
        },
        Qt::QueuedConnection);
}

void WebSocket::opened()
{
    // A connected signal after the end was seen is ignored.
    if (m_ending)
        return;
    m_didOpen = true;
    // A subscriber to isConnected may destroy this object, so the weak pointer tells whether
    // members may still be touched.
    const std::weak_ptr<bool> alive = m_alive;
    m_isConnected.send(true);
    if (alive.expired())
        return;
    for (PendingSend& pending : std::exchange(m_pendingSends, {}))
        sendNow(std::move(pending.message), std::move(pending.completion));
    // Copying the callback first keeps it alive even if it replaces or clears itself while
    // running.
    if (const auto callback = m_openedCallback)
        callback();
}

void WebSocket::received(QByteArray message)
{
    // Messages after the end was seen are dropped, so the ending failure stays the last call the
    // receiver gets.
    if (m_ending)
        return;
    if (const ReceiveCallback callback = m_receiveCallback)
        callback(Core::Result<QByteArray>::success(std::move(message)));
}

void WebSocket::connectionEnded()
{
    if (m_ending)
        return;
    m_ending = true;
    // The socket reports its error after the end of the connection: finish on a
    // later turn, with the error known and never inside the caller of close().
    Core::MainThread::post([alive = std::weak_ptr<bool>(m_alive), this] {
        if (!alive.expired())
            finish();
    });
}

std::exception_ptr WebSocket::endError() const
{
    // The first applicable cause wins: a recorded failure, then close code 1009 (too much data),
    // then close() from this side, else a peer close. For example, close() with no failure and
    // code 1000 gives cancelled.
    if (m_failure)
        return m_failure;
    if (m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        return urlError(URLError::dataLengthExceedsMaximum,
                        QStringLiteral("A message was longer than the connection allows."),
                        m_request.url());
    if (m_closeRequested)
        return urlError(URLError::cancelled, QStringLiteral("The connection was closed."),
                        m_request.url());
    return urlError(URLError::networkConnectionLost,
                    QStringLiteral("The peer closed the connection (close code %1).")
                        .arg(int(m_socket->closeCode())),
                    m_request.url());
}

void WebSocket::finish()
{
    m_didClose = true;
    // A message too long for either side is a failure, whoever closed.
    if (!m_failure && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        m_failure = endError();
    // The error is fixed here so that sends arriving later fail with the same error the receiver
    // got.
    m_endError = endError();
    // A close by either side with a close frame ends the connection without error.
    const std::exception_ptr closedError = m_failure ? m_failure : nullptr;
    const std::weak_ptr<bool> alive = m_alive;

    // Publishing false may destroy this object, hence the check that follows it.
    m_isConnected.send(false);
    if (alive.expired())
        return;
    for (PendingSend& pending : std::exchange(m_pendingSends, {}))
        complete(std::move(pending.completion), m_endError);
    // The receive that was waiting fails: that is how a client above learns of the end.
    if (const ReceiveCallback callback = m_receiveCallback) {
        // The receive callback may destroy this object too.
        callback(Core::Result<QByteArray>::failure(m_endError));
        if (alive.expired())
            return;
    }
    // After a clean close, closedError is null while m_endError is not (for example cancelled
    // after close()): the receiver gets a failure, the closed callback none.
    if (const ClosedCallback callback = m_closedCallback)
        callback(closedError);
}

void WebSocket::challenged(const QList<QSslError>& errors)
{
    if (!m_challengeHandler)
        return; // the platform's rules already decided
    const QUrl url = m_request.url();
    AuthenticationChallenge challenge;
    challenge.host = url.host();
    // port(443) gives 443 when the URL names no port.
    challenge.port = quint16(url.port(443));
    challenge.serverTrust =
        ServerTrust(m_socket->sslConfiguration().peerCertificateChain(), challenge.host);

    // Only the first call of the completion counts; any later call is ignored.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // While the handler runs, an answer waits for a later turn: the handshake is not
    // resumed from within its own signal.
    auto handlerRunning = std::make_shared<std::atomic<bool>>(true);
    m_challengeHandler(
        challenge,
        [alive = std::weak_ptr<bool>(m_alive), this, answered, handlerRunning, errors,
         serverTrust = challenge.serverTrust](
            AuthenticationChallenge::Disposition disposition,
            std::optional<AuthenticationChallenge::Credential> credential) {
            if (answered->exchange(true))
                return;
            // An answer on the main thread after the handler returned is applied at once; one
            // given inside the handler or from another thread is posted and applied only if this
            // object still lives.
            if (Core::MainThread::isCurrent() && !handlerRunning->load()) {
                if (!alive.expired())
                    answerChallenge(disposition, credential, serverTrust, errors);
                return;
            }
            Core::MainThread::post([=, this] {
                if (!alive.expired())
                    answerChallenge(disposition, credential, serverTrust, errors);
            });
        });
    handlerRunning->store(false);
}

void WebSocket::answerChallenge(AuthenticationChallenge::Disposition disposition,
                                const std::optional<AuthenticationChallenge::Credential>& credential,
                                const ServerTrust& serverTrust, const QList<QSslError>& errors)
{
    // An answer after the end, such as after the time-out abort, does nothing.
    if (m_ending || m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    // Accepting ignores exactly the errors the paused handshake reported, then resumes it.
    const auto accept = [&] {
        m_socket->ignoreSslErrors(errors);
        resumeHandshake();
    };
    // The failure is recorded before the abort, so the error signal the abort raises leaves it in
    // place.
    const auto refuse = [&](int code, const QString& reason) {
        m_failure = urlError(code, reason, m_request.url());
        m_socket->abort();
    };
    using Disposition = AuthenticationChallenge::Disposition;
    switch (disposition) {
    case Disposition::useCredential:
        // Only a credential for the chain that was presented lets the handshake on.
        if (credential && credential->serverTrust == serverTrust)
            accept();
        else
            refuse(URLError::cancelled, QStringLiteral("The server's certificate was refused."));
        return;
    case Disposition::performDefaultHandling: {
        QString failure;
        // The socket's CA list was emptied in the constructor, so the platform's rules are applied
        // here by hand against the system roots and the host.
        if (serverTrust.evaluateWithSystemRoots(&failure))
            accept();
        else
            refuse(URLError::serverCertificateUntrusted, failure);
        return;
    }
    // Both refusals end the connection as cancelled.
    case Disposition::cancelAuthenticationChallenge:
    case Disposition::rejectProtectionSpace:
        refuse(URLError::cancelled, QStringLiteral("The server's certificate was refused."));
        return;
    }
}
