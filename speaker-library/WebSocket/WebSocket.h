#pragma once

// The client end of one WebSocket connection, as the message transport under a
// speaker's JSON-RPC client: every message sent is one binary message; every message
// received, binary or text, is handed on as its bytes. It tells its owner when the
// connection opens and ends and publishes whether it is connected. One object serves
// one connection. Lives on the main thread, where every callback and completion
// runs; send() may be called from any thread.

#include "Core/Constants.h"
#include "Core/CurrentValueSubject.h"
#include "Core/Publisher.h"
#include "JSON-RPC/DataMessageHandler.h"
#include "WebSocket/AuthenticationChallenge.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslError>

#include <exception>
#include <functional>
#include <memory>

class QWebSocket;

class WebSocket final : public DataMessageHandler {
public:
    using ChallengeHandler = AuthenticationChallenge::Handler;

    // Starts connecting at once. With a challenge handler, the handler judges the
    // server's certificate chain of every handshake, at its own pace; without one,
    // the platform's ordinary rules (system roots, host name) decide. The request's
    // transfer time-out, when set, bounds the opening handshake (URLError timedOut). A
    // message longer than maximumMessageSize ends the connection with
    // URLError::dataLengthExceedsMaximum.
    explicit WebSocket(const QNetworkRequest& request, ChallengeHandler challengeHandler = {},
                       qint64 maximumMessageSize = Constants::maximumWebSocketMessageSize);
    // Ends the connection if it is still open; no callback runs any more.
    ~WebSocket() override;

    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // One binary message. Sent once the connection is open (held until then); the
    // completion runs on a later turn of the main thread, never inside send().
    void send(QByteArray message, Core::Completion<void> completion) override;

    // Every received message, then exactly one failure when the connection ends
    // (also when it never opened).
    ReceiveCallback receiveCallback() const override { return m_receiveCallback; }
    void setReceiveCallback(ReceiveCallback callback) override;
    // Once, when the connection has ended: no error after a normal close by either
    // side, else the failure (a URLError).
    ClosedCallback closedCallback() const override { return m_closedCallback; }
    void setClosedCallback(ClosedCallback callback) override;
    // Once, when the connection has opened.
    std::function<void()> openedCallback() const { return m_openedCallback; }
    void setOpenedCallback(std::function<void()> callback);

    // False until the connection opens, false again once it ended; every assignment
    // is published, also false after false.
    bool isConnected() const { return m_isConnected.value(); }
    Core::Publisher<bool> isConnectedPublisher() const { return m_isConnected.publisher(); }

    // Ends the connection with close code 1000 (normal closure) and no reason.
    void close();

private:
    struct PendingSend {
        QByteArray message;
        Core::Completion<void> completion;
    };

    void opened();
    void connectionEnded();
    void finish();
    void received(QByteArray message);
    void challenged(const QList<QSslError>& errors);
    void answerChallenge(AuthenticationChallenge::Disposition disposition,
                         const std::optional<AuthenticationChallenge::Credential>& credential,
                         const ServerTrust& serverTrust, const QList<QSslError>& errors);
    void sendNow(QByteArray message, Core::Completion<void> completion);
    void resumeHandshake();
    void afterQueuedResume(std::function<void()> work);
    std::exception_ptr endError() const;

    QWebSocket* m_socket;
    QNetworkRequest m_request;
    ChallengeHandler m_challengeHandler;
    ReceiveCallback m_receiveCallback;
    ClosedCallback m_closedCallback;
    std::function<void()> m_openedCallback;
    Core::CurrentValueSubject<bool> m_isConnected { false };
    QList<PendingSend> m_pendingSends;

    bool m_didOpen = false;
    bool m_ending = false;
    bool m_didClose = false;
    bool m_closeRequested = false;
    // A resumed handshake goes on from the socket's event queue; closing or aborting
    // before that frees the TLS state it resumes with.
    bool m_resumeQueued = false;
    std::exception_ptr m_failure; // why the connection failed, once known
    std::exception_ptr m_endError;
    // Posted work and callbacks from other threads reach the socket only while it lives.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
