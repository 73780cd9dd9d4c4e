/*
 * Serves a fake HTTPS cloud API from a local server that uses a certificate from its own test
 * authority. Each request is split into path and query, recorded in m_requests, and answered by
 * the first rule in m_rules whose method and path pattern match. Unmatched requests get 404.
 * installStandardAnswers() sets up the default endpoints, and the preference responders share
 * m_preferences as stored state. Static helpers build the JSON documents and tokens that those
 * answers carry.
 */
#include "FakeCloud.h"

#include <QDateTime>

#include <string_view>

namespace TestSupport {

// Each secret value handed out must end with secretMarker, and this is checked at compile time.
static_assert(std::string_view(FakeCloud::refreshToken).ends_with(secretMarker));
static_assert(std::string_view(FakeCloud::bondingToken).ends_with(secretMarker));
static_assert(std::string_view(FakeCloud::bondingTokenExecuted).ends_with(secretMarker));
static_assert(std::string_view(FakeCloud::verificationCode).ends_with(secretMarker));

namespace {

QByteArray base64URL(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::string text(const QString& value)
{
    return value.toStdString();
}

QList<QByteArray> segments(const QByteArray& path)
{
    return path.split('/');
}

} // namespace

std::optional<QByteArray> FakeCloud::Request::header(QByteArrayView name) const
{
    // Header names are compared without regard to case, and the first field with a matching name
    // is returned.
    for (const auto& [fieldName, value] : headers) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

nlohmann::json FakeCloud::Request::json() const
{
    // Unlike the responders below, this parse throws on a body that is not JSON.
    return nlohmann::json::parse(body.toStdString());
}

FakeCloud::Answer FakeCloud::Answer::json(const nlohmann::json& document, int status)
{
    return {status, QByteArray::fromStdString(document.dump()),
            {{"Content-Type", "application/json"}}};
}

FakeCloud::Answer FakeCloud::Answer::empty(int status)
{
    return {status, {}, {}};
}

FakeCloud::Answer FakeCloud::Answer::error(int status, const QString& message)
{
    return json({{"message", text(message)}}, status);
}

FakeCloud::Answer FakeCloud::Answer::raw(QByteArray body, QByteArray contentType, int status)
{
    return {status, std::move(body), {{"Content-Type", std::move(contentType)}}};
}

FakeCloud::FakeCloud(QObject* parent)
    : QObject(parent),
      m_authority(QStringLiteral("Fake Cloud Test Authority")),
      m_identity(m_authority.issueServerIdentity()),
      m_server(new LocalHttpServer(m_identity, this))
{
    // Every request the server receives goes through handle(), which records it and answers it.
    m_server->setHandler([this](const LocalHttpServer::Request& received) { return handle(received); });
    installStandardAnswers();
}

FakeCloud::~FakeCloud() = default;

quint16 FakeCloud::port() const
{
    return m_server->port();
}

QString FakeCloud::origin() const
{
    return QStringLiteral("https://%1:%2").arg(host()).arg(port());
}

const QSslCertificate& FakeCloud::certificateAuthority() const
{
    return m_authority.certificate();
}

QSslConfiguration FakeCloud::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the default list, so the client accepts only server certificates
    // issued by this test authority. VerifyPeer makes a failed check end the handshake.
    configuration.setCaCertificates({m_authority.certificate()});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

bool FakeCloud::matches(const QByteArray& pathPattern, const QByteArray& path)
{
    const QList<QByteArray> patternSegments = segments(pathPattern);
    const QList<QByteArray> pathSegments = segments(path);
    if (patternSegments.size() != pathSegments.size())
        return false;
    for (qsizetype index = 0; index < patternSegments.size(); ++index) {
        if (patternSegments[index] == "*") {
            if (pathSegments[index].isEmpty())
                return false;
        } else if (patternSegments[index] != pathSegments[index]) {
            return false;
        }
    }
    return true;
}

void FakeCloud::setAnswer(const QByteArray& method, const QByteArray& pathPattern, Answer answer)
{
    setResponder(method, pathPattern, [answer](const Request&) { return answer; });
}

void FakeCloud::setResponder(const QByteArray& method, const QByteArray& pathPattern,
                             Responder responder)
{
    // Prepending makes the newest rule the first one answer() tries, so it overrides earlier rules
    // for the same method and path.
    m_rules.prepend({method, pathPattern, std::move(responder), false});
}

void FakeCloud::enqueue(const QByteArray& method, const QByteArray& pathPattern, Answer answer)
{
    // Queued answers go after earlier queued ones but before every standing rule.
    qsizetype position = 0;
    // Skips the leading run of once rules, so queued answers for the same request are used in the
    // order they were queued.
    while (position < m_rules.size() && m_rules[position].once)
        ++position;
    m_rules.insert(position, {method, pathPattern, [answer](const Request&) { return answer; }, true});
}

void FakeCloud::resetAnswers()
{
    // Clearing also drops queued answers, and installStandardAnswers() then resets the stored
    // preferences too.
    m_rules.clear();
    installStandardAnswers();
}

QList<FakeCloud::Request> FakeCloud::requests(const QByteArray& method,
                                              const QByteArray& pathPattern) const
{
    QList<Request> found;
    for (const Request& request : m_requests) {
        // The method must match exactly, case included, and the pattern is matched against the
        // path without its query.
        if (request.method == method && matches(pathPattern, request.path))
            found.append(request);
    }
    return found;
}

QByteArray FakeCloud::accessToken(const QString& subject, qint64 expiresAt)
{
    const nlohmann::json header = {{"alg", "ES256"}, {"typ", "JWT"}};
    const nlohmann::json payload = {{"sub", text(subject)}, {"exp", expiresAt}};
    // Three base64url parts joined by dots, as in a JWT: a header, a payload with subject and
    // expiry, and a signature part made of secretMarker followed by fixed bytes rather than a
    // signature computed over the other two.
    return base64URL(QByteArray::fromStdString(header.dump())) + '.'
        + base64URL(QByteArray::fromStdString(payload.dump())) + '.'
        + QByteArray(secretMarker) + base64URL(QByteArray(64, '\x5a'));
}

nlohmann::json FakeCloud::sessionDocument(const QString& subject)
{
    // The token expires one hour (3600 s) after the moment the document is built.
    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
    return {{"session_id", sessionID}, {"access_token", accessToken(subject, expiresAt).toStdString()}};
}

nlohmann::json FakeCloud::tokensDocument(const QString& subject)
{
    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
    return {{"access_token", accessToken(subject, expiresAt).toStdString()},
            {"refresh_token", refreshToken},
            {"expires_at", expiresAt}};
}

nlohmann::json FakeCloud::userInfoDocument()
{
    return {{"olvane_id", userID},
            {"created_at", "2024-03-01T09:30:00Z"},
            {"first_name", "Ada"},
            {"last_name", "Lovelace"},
            {"phone", "+15555550100"}};
}

nlohmann::json FakeCloud::roomDocument(const QString& placeID, const QString& roomID,
                                       const QString& name)
{
    return {{"room_id", text(roomID)},
            {"place_id", text(placeID)},
            {"name", text(name)},
            {"created_at", "2024-03-01T09:31:00Z"},
            {"position", {{"x", 0.25}, {"y", 0.5}, {"scale", 1.0}}},
            {"is_mapped_by_user", false},
            {"nodras", nlohmann::json::array()},
            {"sources", nlohmann::json::array()}};
}

nlohmann::json FakeCloud::placeDocument(const QString& placeID, const QString& name)
{
    return {{"place_id", text(placeID)},
            {"organization_id", "organization-1"},
            {"name", text(name)},
            {"lat", 0},
            {"long", 0},
            {"created_at", "2024-03-01T09:30:30Z"},
            {"rooms", nlohmann::json::array()}};
}

nlohmann::json FakeCloud::placesDocument()
{
    // One place holding one room, built by the same helpers the creation responders use, so list
    // answers and creation answers share one shape.
    nlohmann::json place = placeDocument(QStringLiteral("place-1"), QStringLiteral("Home"));
    place["rooms"].push_back(
        roomDocument(QStringLiteral("place-1"), QStringLiteral("room-1"), QStringLiteral("Living Room")));
    return {{"places", nlohmann::json::array({place})},
            {"unassigned_nodras", nlohmann::json::array()}};
}

void FakeCloud::installStandardAnswers()
{
    // Preferences start as an empty object whenever the standard answers are installed, which
    // includes after resetAnswers().
    m_preferences = nlohmann::json::object();
    const auto ok = Answer::empty(204);

    setAnswer("POST", "/user/login/send_verification_code", Answer::json(nlohmann::json::object()));
    // With a device key the confirmation gives a session, without one a token set.
    setResponder("POST", "/user/login/confirm", [](const Request& request) {
        // Parsing without exceptions yields a discarded value on bad JSON, which is not an object,
        // so such a body gets the token set.
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        if (body.is_object() && body.contains("client_public_key"))
            return Answer::json(sessionDocument());
        return Answer::json(tokensDocument());
    });
    setResponder("POST", "/v1/user/login/new_token",
                 [](const Request&) { return Answer::json(sessionDocument()); });
    setResponder("POST", "/user/login/new_tokens",
                 [](const Request&) { return Answer::json(tokensDocument()); });
    setResponder("POST", "/v1/user/login/new_tokens",
                 [](const Request&) { return Answer::json(sessionDocument()); });
    setAnswer("GET", "/user/info", Answer::json(userInfoDocument()));
    setAnswer("DELETE", "/v1/user", ok);
    setResponder("GET", "/v1/user/preferences",
                 [this](const Request&) { return Answer::json(m_preferences); });
    setResponder("PUT", "/v1/user/preferences", [this](const Request& request) {
        // A body that is not a JSON object is refused with 400 and leaves the stored preferences
        // unchanged. Any other body replaces them whole, and the GET responder returns it from
        // then on.
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object())
            return Answer::error(400, QStringLiteral("preferences must be an object"));
        m_preferences = body;
        return Answer::empty(204);
    });
    setAnswer("GET", "/places", Answer::json(placesDocument()));
    setResponder("POST", "/places", [](const Request& request) {
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        // The name is used only when it is a string. Otherwise the new place gets an empty name.
        const QString name = body.is_object() && body.value("name", nlohmann::json()).is_string()
            ? QString::fromStdString(body["name"].get<std::string>())
            : QString();
        return Answer::json(placeDocument(QStringLiteral("place-2"), name), 201);
    });
    setAnswer("DELETE", "/places/*", ok);
    setAnswer("PUT", "/places/*/rooms_positions", ok);
    setResponder("POST", "/places/*/rooms", [](const Request& request) {
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        const QString name = body.is_object() && body.value("name", nlohmann::json()).is_string()
            ? QString::fromStdString(body["name"].get<std::string>())
            : QString();
        // The place id is the third field after splitting on '/', because the path starts with
        // '/': "/places/p%201/rooms" splits into "", "places", "p%201" and "rooms", and decoding
        // gives "p 1".
        const QString placeID = QString::fromUtf8(QByteArray::fromPercentEncoding(
            request.path.split('/').value(2)));
        return Answer::json(roomDocument(placeID, QStringLiteral("room-2"), name), 201);
    });
    setAnswer("DELETE", "/places/*/rooms/*", ok);
    setAnswer("PUT", "/places/*/rooms/*", ok);
    setAnswer("POST", "/places/*/rooms/*/nodras", ok);
    setAnswer("DELETE", "/places/*/rooms/*/nodras/*", ok);
    setAnswer("POST", "/bonding/start",
              Answer::json({{"https://olvane.com/spec/bonding_token", bondingToken}}));
    setAnswer("POST", "/bonding/end",
              Answer::json({{"https://olvane.com/spec/bonding_token_executed", bondingTokenExecuted}}));
    setAnswer("DELETE", "/bonding/*", ok);
    setAnswer("POST", "/v1/diagnostic/start_debug_session", Answer::json({{"session_id", "debug-1"}}));
    setResponder("POST", "/v1/diagnostic/app_logs", [this](const Request&) {
        // The upload URL points back at this server's own origin and carries the secret marker in
        // its signature parameter.
        return Answer::json({{"presigned_upload_url", text(origin() + QStringLiteral("/uploads/debug-1?signature=") + QLatin1String(secretMarker))}});
    });
    setAnswer("POST", "/v1/ios/mobile-crash-reports", ok);
    setAnswer("POST", "/v1/ios/logs", ok);
    // A speaker's answer to a relayed message: here the message itself.
    setResponder("POST", "/v1/nodras/*/rpc", [](const Request& request) {
        return Answer::raw(request.body, "application/jws");
    });
}

FakeCloud::Answer FakeCloud::answer(const Request& request)
{
    for (qsizetype index = 0; index < m_rules.size(); ++index) {
        const Rule& rule = m_rules[index];
        if (rule.method != request.method || !matches(rule.pathPattern, request.path))
            continue;
        // The responder is copied before a once rule is removed, because removing the rule
        // destroys the object that the reference points to.
        const Responder responder = rule.responder;
        if (rule.once)
            m_rules.removeAt(index);
        return responder(request);
    }
    // A request that no rule matches gets 404 with a JSON message.
    return Answer::error(404, QStringLiteral("no such endpoint"));
}

LocalHttpServer::Answer FakeCloud::handle(const LocalHttpServer::Request& received)
{
    Request request;
    request.method = received.method;
    const qsizetype queryStart = received.target.indexOf('?');
    // The query, without its '?', is kept apart so path patterns never see it: "/places?x=1" gives
    // path "/places" and query "x=1".
    request.path = queryStart < 0 ? received.target : received.target.left(queryStart);
    request.query = queryStart < 0 ? QByteArray() : received.target.mid(queryStart + 1);
    request.headers = received.headers;
    request.body = received.body;
    // The request is recorded before it is answered, so a responder that calls requests() already
    // sees it.
    m_requests.append(request);

    const Answer reply = answer(request);
    LocalHttpServer::Answer answer;
    answer.status = reply.status;
    answer.headers = reply.headers;
    answer.body = reply.body;
    answer.delay = reply.delay;
    // The signal is emitted once the answer is computed, before it is handed back to the server to
    // send.
    Q_EMIT requestReceived();
    return answer;
}

} // namespace TestSupport
