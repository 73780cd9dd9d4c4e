/*
 * received parses each incoming message into a Call, records it, and picks an Answer through
 * answerFor (a script first, then the built-in defaults). deliver then sends that answer at once,
 * sends it later on a timer, or parks it in m_withheld. Answer is a small value type whose
 * message() builds the JSON-RPC reply for a request id. start builds the server and wires its
 * connection signals into the counters. stop destroys the server, and restart calls start again
 * with the remembered port, so url() stays the same across restarts.
 */
#include "FakeSpeaker.h"

#include <QTimer>
#include <QWebSocket>

namespace TestSupport {

namespace {

// The id is passed through as a JSON value, so a request's id is echoed in the same type, and a
// parse error uses an empty id.
JSON::Value errorMessage(const JSON::Value& id, qint64 code, const QString& message)
{
    return JSON::Value { { "jsonrpc", "2.0" },
                         { "id", id },
                         { "error", { { "code", code }, { "message", message.toStdString() } } } };
}

} // namespace

FakeSpeaker::Answer FakeSpeaker::Answer::result(JSON::Value result)
{
    Answer answer;
    answer.m_result = std::move(result);
    return answer;
}

FakeSpeaker::Answer FakeSpeaker::Answer::error(qint64 code, QString message)
{
    Answer answer;
    answer.m_error.emplace(code, std::move(message));
    return answer;
}

FakeSpeaker::Answer FakeSpeaker::Answer::withheld()
{
    Answer answer;
    answer.m_withheld = true;
    return answer;
}

FakeSpeaker::Answer FakeSpeaker::Answer::after(std::chrono::milliseconds delay) const
{
    // Copies the answer, so a base answer can be reused with other delays.
    Answer answer = *this;
    answer.m_delay = delay;
    return answer;
}

std::optional<JSON::Value> FakeSpeaker::Answer::message(const JSON::Value& id) const
{
    if (m_withheld)
        return std::nullopt;
    if (m_error)
        return errorMessage(id, m_error->first, m_error->second);
    // An answer built without a result gives a default JSON value as its result.
    return JSON::Value { { "jsonrpc", "2.0" }, { "id", id }, { "result", m_result.value_or(JSON::Value()) } };
}

FakeSpeaker::FakeSpeaker(TestIdentity identity, QObject* parent) : QObject(parent), m_identity(std::move(identity))
{
    // Port 0 lets the system choose a free port; start stores the port actually bound in m_port
    // for later restarts.
    start(0);
}

FakeSpeaker::FakeSpeaker(const TestSpeakerAnchors& anchors, const QString& serialNumber, const QString& anchorName,
                         QObject* parent)
    : FakeSpeaker(anchors.issueSpeakerIdentity(serialNumber, anchorName), parent)
{
}

FakeSpeaker::~FakeSpeaker() = default;

void FakeSpeaker::start(quint16 port)
{
    m_server = std::make_unique<LocalWebSocketServer>(m_identity, port);
    m_port = m_server->port();
    m_server->setMessageHandler([this](QWebSocket& client, const LocalWebSocketServer::Message& message) {
        received(client, message.data);
    });
    LocalWebSocketServer* server = m_server.get();
    connect(server, &LocalWebSocketServer::clientConnected, this, [this] {
        ++m_connectionCount;
        Q_EMIT clientConnected();
    });
    connect(server, &LocalWebSocketServer::clientDisconnected, this, [this, server] {
        // The server's latest close code is taken as this connection's; m_closeCodes keeps the
        // codes after stop destroys the server.
        m_closeCodes.append(server->closeCodes().last());
        Q_EMIT clientDisconnected();
    });
}

QUrl FakeSpeaker::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

QNetworkRequest FakeSpeaker::connectionRequest(const QNetworkRequest& request) const
{
    QNetworkRequest turned = request;
    QUrl target = request.url();
    target.setHost(QStringLiteral("127.0.0.1"));
    target.setPort(m_port);
    turned.setUrl(target);
    return turned;
}

void FakeSpeaker::setAnswer(const QString& method, Answer answer)
{
    // The answer is copied into a script that ignores the call, so every call of the method gets
    // the same answer.
    setScript(method, [answer = std::move(answer)](const Call&) { return answer; });
}

void FakeSpeaker::setScript(const QString& method, Script script)
{
    m_scripts.insert(method, std::move(script));
}

void FakeSpeaker::clearScript(const QString& method)
{
    m_scripts.remove(method);
}

void FakeSpeaker::setManagedObjects(JSON::Value objects)
{
    m_managedObjects = std::move(objects);
}

QList<FakeSpeaker::Call> FakeSpeaker::calls(const QString& method) const
{
    QList<Call> matching;
    for (const Call& call : m_calls) {
        if (call.method == method)
            matching.append(call);
    }
    return matching;
}

void FakeSpeaker::answerWithheld(const Answer& answer)
{
    // std::exchange empties m_withheld first, so if the answer given is itself withheld, deliver
    // parks the requests again for a later release instead of looping over them. A request whose
    // socket is gone has a null QPointer and is skipped.
    for (const Withheld& withheld : std::exchange(m_withheld, {})) {
        if (withheld.client)
            deliver(*withheld.client, withheld.id, answer);
    }
}

int FakeSpeaker::openConnectionCount() const
{
    return m_server ? int(m_server->clients().size()) : 0;
}

void FakeSpeaker::closeAll(QWebSocketProtocol::CloseCode code)
{
    if (m_server)
        m_server->closeAll(code);
}

void FakeSpeaker::dropAll()
{
    if (m_server)
        m_server->dropAll();
}

void FakeSpeaker::stop()
{
    if (!m_server)
        return;
    // Cut connections count as drops.
    for (int i = 0; i < openConnectionCount(); ++i)
        m_closeCodes.append(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    m_server.reset();
    // Withheld requests are cleared, so a later answerWithheld sends nothing for connections cut
    // by stop.
    m_withheld.clear();
}

void FakeSpeaker::restart()
{
    // Does nothing while the speaker is still listening; otherwise it binds again to m_port, the
    // port the first start got.
    if (!m_server)
        start(m_port);
}

void FakeSpeaker::sendToAll(const QByteArray& message)
{
    if (m_server)
        m_server->sendBinaryToAll(message);
}

void FakeSpeaker::received(QWebSocket& client, const QByteArray& data)
{
    Call call;
    try {
        JSON::Value request = JSON::parse(data);
        // Anything that is not an object with "jsonrpc" "2.0", an "id" and a string "method" is
        // handled like unparsable text.
        if (!request.is_object() || request.value("jsonrpc", JSON::Value()) != "2.0" || !request.contains("id")
            || !request.contains("method") || !request["method"].is_string())
            throw std::invalid_argument("not a JSON-RPC 2.0 request");
        call.id = request["id"];
        call.method = QString::fromStdString(request["method"].get<std::string>());
        // Missing params become a default JSON value.
        call.params = request.value("params", JSON::Value());
    } catch (...) {
        // The bad message is not recorded in m_calls, but callReceived is still emitted, so a test
        // waiting for a message wakes up.
        client.sendBinaryMessage(JSON::write(errorMessage(JSON::Value(), -32700, QStringLiteral("Parse error"))));
        Q_EMIT callReceived();
        return;
    }
    // The call is recorded before its answer is chosen, so a script that reads calls() already
    // sees it.
    m_calls.append(call);
    deliver(client, call.id, answerFor(call));
    Q_EMIT callReceived();
}

FakeSpeaker::Answer FakeSpeaker::answerFor(const Call& call) const
{
    // A script always wins, even over the "source_" and "call" defaults below.
    if (const auto script = m_scripts.constFind(call.method); script != m_scripts.cend())
        return (*script)(call);
    if (call.method.startsWith(QLatin1String("source_")))
        return Answer::result("OK");
    if (call.method == QLatin1String("call") && call.params.is_object()
        && call.params.value("method", JSON::Value()) == "GetManagedObjects") {
        // The request's interface is echoed back, and the managed objects are wrapped in a
        // one-element array as the reply body.
        return Answer::result(JSON::Value { { "sender", ":1.7" },
                                            { "interface", call.params.value("interface", JSON::Value()) },
                                            { "member", "GetManagedObjects" },
                                            { "signature", "a{oa{sa{sv}}}" },
                                            { "body", JSON::Value::array({ m_managedObjects }) } });
    }
    return Answer::error(-32601, QStringLiteral("Method not found"));
}

void FakeSpeaker::deliver(QWebSocket& client, const JSON::Value& id, const Answer& answer)
{
    if (answer.isWithheld()) {
        m_withheld.append({ QPointer<QWebSocket>(&client), id });
        return;
    }
    // message() has a value for every answer that is not withheld, which the check above ensures.
    const QByteArray bytes = JSON::write(*answer.message(id));
    // A zero or negative delay sends the reply before received returns.
    if (answer.delay() <= std::chrono::milliseconds(0)) {
        client.sendBinaryMessage(bytes);
        return;
    }
    // With the socket as the timer's context, the send is skipped if the socket is destroyed
    // before the delay ends; the QPointer check guards the same case inside the lambda.
    QTimer::singleShot(answer.delay(), &client, [target = QPointer<QWebSocket>(&client), bytes] {
        if (target)
            target->sendBinaryMessage(bytes);
    });
}

} // namespace TestSupport
