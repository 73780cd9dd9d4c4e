#pragma once

// A speaker on the local network as a speaker session sees it: a TLS WebSocket
// server on 127.0.0.1 with an ephemeral port, presenting a leaf certificate that
// names the speaker's serial number under one of the test anchors, and answering
// JSON-RPC 2.0 requests (binary or text messages) by script.
//
// Answers, per method: a scripted Answer (a result, an error with a code, possibly
// delayed, or withheld until the test releases it). Without a script, a "source_*"
// method answers the JSON text "OK"; the D-Bus method "call" answers "GetManagedObjects"
// with the D-Bus reply envelope whose body holds the managed objects; anything else
// is "Method not found" (-32601). A message that is not a JSON-RPC request gets a
// parse error (-32700). Every request is recorded with its params.
//
// Connections: close (with a close frame), drop (without one), stop (stop listening
// and cut every connection) and restart on the same port. Lives on the thread that
// makes it. A session reaches it through its request hook (connectionRequest()),
// never on the speaker port 8765.
//
//     TestSpeakerAnchors anchors;
//     FakeSpeaker speaker(anchors, u"NDR0001"_s);
//     speaker.setAnswer(u"source_set_volume"_s, FakeSpeaker::Answer::error(-32099, u"busy"_s));

#include "JSON/Coding.h"

#include "LocalWebSocketServer.h"
#include "TestSpeakerAnchors.h"

#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebSocketProtocol>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace TestSupport {

class FakeSpeaker : public QObject {
    Q_OBJECT
public:
    struct Call {
        JSON::Value id;
        QString method;
        JSON::Value params;
    };

    class Answer {
    public:
        static Answer result(JSON::Value result);
        static Answer error(qint64 code, QString message);
        // Not sent until answerWithheld().
        static Answer withheld();
        // The same answer, sent after the delay.
        Answer after(std::chrono::milliseconds delay) const;

        // The message for a request with the id; nothing for a withheld answer.
        std::optional<JSON::Value> message(const JSON::Value& id) const;
        bool isWithheld() const { return m_withheld; }
        std::chrono::milliseconds delay() const { return m_delay; }

    private:
        std::optional<JSON::Value> m_result;
        std::optional<std::pair<qint64, QString>> m_error;
        bool m_withheld = false;
        std::chrono::milliseconds m_delay { 0 };
    };
    using Script = std::function<Answer(const Call& call)>;

    // A speaker presenting the identity.
    explicit FakeSpeaker(TestIdentity identity, QObject* parent = nullptr);
    // A speaker with a leaf of its own under the named anchor, naming the serial number.
    FakeSpeaker(const TestSpeakerAnchors& anchors, const QString& serialNumber,
                const QString& anchorName = QStringLiteral("NodraDev1"), QObject* parent = nullptr);
    ~FakeSpeaker() override;

    quint16 port() const { return m_port; }
    // wss://127.0.0.1:<port>
    QUrl url() const;
    // The request for a speaker URL (any host, port 8765) turned to this speaker:
    // what a test's request hook returns.
    QNetworkRequest connectionRequest(const QNetworkRequest& request) const;

    // Scripts replace each other per method.
    void setAnswer(const QString& method, Answer answer);
    void setScript(const QString& method, Script script);
    void clearScript(const QString& method);
    // The reply body of "GetManagedObjects": one object of object paths (empty at first).
    void setManagedObjects(JSON::Value objects);

    const QList<Call>& calls() const { return m_calls; }
    QList<Call> calls(const QString& method) const;
    // Requests answered "withheld" and not released yet.
    int withheldCount() const { return int(m_withheld.size()); }
    // Sends the answer to every withheld request still connected, in arrival order.
    void answerWithheld(const Answer& answer);

    // Connections accepted since the speaker was made (over restarts too), open ones,
    // and the close codes of those that ended, in order (a drop without a close frame
    // gives CloseCodeAbnormalDisconnection).
    int connectionCount() const { return m_connectionCount; }
    int openConnectionCount() const;
    const QList<QWebSocketProtocol::CloseCode>& closeCodes() const { return m_closeCodes; }

    void closeAll(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
    void dropAll();
    // Stops listening and cuts every connection: connecting is refused until restart().
    void stop();
    // Listens again on the same port.
    void restart();
    bool isListening() const { return m_server != nullptr; }

    // Sends a message to every open connection (a notification, or bytes that are no answer).
    void sendToAll(const QByteArray& message);

Q_SIGNALS:
    void callReceived();
    void clientConnected();
    void clientDisconnected();

private:
    struct Withheld {
        QPointer<QWebSocket> client;
        JSON::Value id;
    };

    void start(quint16 port);
    void received(QWebSocket& client, const QByteArray& data);
    Answer answerFor(const Call& call) const;
    void deliver(QWebSocket& client, const JSON::Value& id, const Answer& answer);

    TestIdentity m_identity;
    std::unique_ptr<LocalWebSocketServer> m_server;
    quint16 m_port = 0;
    QHash<QString, Script> m_scripts;
    JSON::Value m_managedObjects = JSON::Value::object();
    QList<Call> m_calls;
    QList<Withheld> m_withheld;
    int m_connectionCount = 0;
    QList<QWebSocketProtocol::CloseCode> m_closeCodes;
};

} // namespace TestSupport
